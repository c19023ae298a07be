import { describe, expect, it } from 'vitest';
import { LIVE_INTENSITY_INTERVAL_MS, createLeadingLimiter } from './AppearancePage';

describe('live intensity limiter (leading edge, 80 ms)', () => {
  it.each([
    [1000, 4, 13],
    [2000, 4, 26],
    [2000, 1, 26],
    [2000, 100, 20],
  ])('a %i ms drag moving every %i ms sends at most %i', (duration, step, most) => {
    const due = createLeadingLimiter(LIVE_INTENSITY_INTERVAL_MS);
    const start = 1_000_000;
    let sent = 0;
    for (let t = start; t < start + duration; t += step) if (due(t)) sent++;
    expect(sent).toBeLessThanOrEqual(most);
    expect(sent).toBeGreaterThanOrEqual(Math.min(most, Math.floor(duration / Math.max(step, LIVE_INTENSITY_INTERVAL_MS))));
  });
  it('sends the first movement at once and drops what falls inside the window', () => {
    const due = createLeadingLimiter(80);
    expect([due(5000), due(5079), due(5080), due(5100), due(5160)]).toEqual([true, false, true, false, true]);
  });
});
