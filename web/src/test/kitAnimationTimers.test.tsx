// The wait at each test file's end (src/test/setup.ts) sees the timers the kit's animations
// end by: a drawer's opening animation sets one, and it is gone once the animation has ended.
import { render } from '@testing-library/react';
import { Drawer } from 'antd';
import { expect, it, vi } from 'vitest';
import { pendingKitAnimationTimers, WAIT_DEADLINE } from './setup';

it("a drawer's animation timer is noted while it waits and let go once it has run", async () => {
  expect(pendingKitAnimationTimers()).toBe(0);
  render(
    <Drawer open title="Drawer">
      text
    </Drawer>,
  );
  await vi.waitFor(() => {
    if (pendingKitAnimationTimers() === 0) throw new Error("no animation timer of the kit noted");
  }, WAIT_DEADLINE);
  await vi.waitFor(() => {
    if (pendingKitAnimationTimers() > 0) throw new Error(`${pendingKitAnimationTimers()} animation timer(s) still pending`);
  }, WAIT_DEADLINE);
});
