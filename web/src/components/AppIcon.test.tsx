import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { MemoryTransport, setTransport } from '../state/ipc';
import { AppIcon, AppIconCache, NO_ICON, appIconCache, isIconAddress } from './AppIcon';

const PNG = (n: string) => `data:image/png;base64,${btoa(n)}`;

interface Call {
  names: string[];
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

function fakeFetcher() {
  const calls: Call[] = [];
  const fetch = (names: string[]) =>
    new Promise<unknown>((resolve, reject) => {
      calls.push({ names: [...names], resolve, reject });
    });
  return { calls, fetch };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('AppIconCache', () => {
  it('names subscribed within 20 ms share one call; cached names cost none', async () => {
    const f = fakeFetcher();
    const cache = new AppIconCache(f.fetch);
    const names = Array.from({ length: 30 }, (_, i) => `app${i}.exe`);
    names.slice(0, 10).forEach((n) => cache.subscribe(n, () => {}));
    await vi.advanceTimersByTimeAsync(15);
    names.slice(10).forEach((n) => cache.subscribe(n, () => {}));
    expect(f.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(5);
    expect(f.calls.map((c) => c.names)).toEqual([names]);
    f.calls[0].resolve(Object.fromEntries(names.map((n) => [n, PNG(n)])));
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.get('app3.exe')).toBe(PNG('app3.exe'));
    cache.subscribe('app3.exe', () => {});
    await vi.advanceTimersByTimeAsync(100);
    expect(f.calls).toHaveLength(1);
  });

  it('a null entry is asked again after 300 ms alone; null again gives up for good', async () => {
    const f = fakeFetcher();
    const cache = new AppIconCache(f.fetch);
    const seen: string[] = [];
    cache.subscribe('a.exe', () => seen.push('a'));
    cache.subscribe('b.exe', () => seen.push('b'));
    await vi.advanceTimersByTimeAsync(20);
    f.calls[0].resolve({ 'a.exe': PNG('a'), 'b.exe': null });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual(['a']);
    expect(cache.failureCount('b.exe')).toBe(1);
    await vi.advanceTimersByTimeAsync(299);
    expect(f.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.calls.map((c) => c.names)).toEqual([['a.exe', 'b.exe'], ['b.exe']]);
    f.calls[1].resolve({ 'b.exe': null });
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.get('b.exe')).toBe(NO_ICON);
    expect(seen).toEqual(['a', 'b']);
    // given up: nothing is asked again, for this or a new subscriber
    cache.subscribe('b.exe', () => {});
    await vi.advanceTimersByTimeAsync(10_000);
    expect(f.calls).toHaveLength(2);
  });

  it.each([
    ['a failed call', (c: Call) => c.reject('engine stopped')],
    ['an answer of another shape', (c: Call) => c.resolve(['x'])],
    ['a missing entry', (c: Call) => c.resolve({})],
    ['an empty text', (c: Call) => c.resolve({ 'x.exe': '' })],
    ['an address that is not a PNG data address', (c: Call) => c.resolve({ 'x.exe': 'https://example.invalid/x.png' })],
    ['an SVG data address', (c: Call) => c.resolve({ 'x.exe': 'data:image/svg+xml;base64,PHN2Zz4=' })],
  ])('%s counts as a failure of the name', async (_label, answer) => {
    const f = fakeFetcher();
    const cache = new AppIconCache(f.fetch);
    cache.subscribe('x.exe', () => {});
    await vi.advanceTimersByTimeAsync(20);
    answer(f.calls[0]);
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.get('x.exe')).toBeUndefined();
    expect(cache.failureCount('x.exe')).toBe(1);
    await vi.advanceTimersByTimeAsync(300);
    expect(f.calls).toHaveLength(2);
    answer(f.calls[1]);
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.get('x.exe')).toBe(NO_ICON);
  });

  it('success after a failure clears the count', async () => {
    const f = fakeFetcher();
    const cache = new AppIconCache(f.fetch);
    cache.subscribe('x.exe', () => {});
    await vi.advanceTimersByTimeAsync(20);
    f.calls[0].reject('x');
    await vi.advanceTimersByTimeAsync(300);
    f.calls[1].resolve({ 'x.exe': PNG('x') });
    await vi.advanceTimersByTimeAsync(0);
    expect(cache.get('x.exe')).toBe(PNG('x'));
    expect(cache.failureCount('x.exe')).toBe(0);
  });

  it('two subscribers of a name share one request and are both told', async () => {
    const f = fakeFetcher();
    const cache = new AppIconCache(f.fetch);
    const told: number[] = [];
    cache.subscribe('x.exe', () => told.push(1));
    cache.subscribe('x.exe', () => told.push(2));
    await vi.advanceTimersByTimeAsync(20);
    expect(f.calls.map((c) => c.names)).toEqual([['x.exe']]);
    f.calls[0].resolve({ 'x.exe': PNG('x') });
    await vi.advanceTimersByTimeAsync(0);
    expect(told).toEqual([1, 2]);
  });

  it('unsubscribing stops the notices but not the request', async () => {
    const f = fakeFetcher();
    const cache = new AppIconCache(f.fetch);
    const told: string[] = [];
    const off = cache.subscribe('x.exe', () => told.push('x'));
    off();
    await vi.advanceTimersByTimeAsync(20);
    expect(f.calls).toHaveLength(1);
    f.calls[0].resolve({ 'x.exe': PNG('x') });
    await vi.advanceTimersByTimeAsync(0);
    expect(told).toEqual([]);
    expect(cache.get('x.exe')).toBe(PNG('x'));
  });

  it('the window cache gives get_app_icons 2000 ms: no answer is a failure of every name', async () => {
    const mem = new MemoryTransport({ get_app_icons: () => new Promise(() => {}) });
    setTransport(mem);
    appIconCache.subscribe('slow1.exe', () => {});
    appIconCache.subscribe('slow2.exe', () => {});
    await vi.advanceTimersByTimeAsync(20);
    expect(mem.callsOf('get_app_icons').map((c) => c.args)).toEqual([{ names: ['slow1.exe', 'slow2.exe'] }]);
    await vi.advanceTimersByTimeAsync(1999);
    expect(appIconCache.failureCount('slow1.exe')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(appIconCache.failureCount('slow1.exe')).toBe(1);
    expect(appIconCache.failureCount('slow2.exe')).toBe(1);
  });

  it('tried again (after a reconnect), the window cache asks in one call for the names it gave up that are on screen', async () => {
    let up = false;
    const mem = new MemoryTransport({
      get_app_icons: (args: Record<string, unknown>) => {
        if (!up) throw 'ipc connection closed';
        return Object.fromEntries((args.names as string[]).map((n) => [n, PNG(n)]));
      },
    });
    setTransport(mem);
    // loaded before the connection was lost: stays as it is
    up = true;
    appIconCache.subscribe('kept.exe', () => {});
    await vi.advanceTimersByTimeAsync(20);
    expect(appIconCache.get('kept.exe')).toBe(PNG('kept.exe'));
    up = false;
    const { container } = render(
      <>
        <AppIcon name="lost1.exe" />
        <AppIcon name="lost2.exe" />
      </>,
    );
    const hidden = appIconCache.subscribe('hidden.exe', () => {});
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20 + 300);
    });
    expect(container.querySelectorAll('.dm-app-icon-fallback')).toHaveLength(2);
    expect(appIconCache.get('hidden.exe')).toBe(NO_ICON);
    hidden();
    const asked = mem.callsOf('get_app_icons').length;
    up = true;
    await act(async () => {
      appIconCache.retryGivenUp();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(mem.callsOf('get_app_icons').slice(asked).map((c) => c.args)).toEqual([{ names: ['lost1.exe', 'lost2.exe'] }]);
    expect([...container.querySelectorAll('img.dm-app-icon')].map((i) => i.getAttribute('src'))).toEqual([PNG('lost1.exe'), PNG('lost2.exe')]);
    // a given-up name not on screen is asked for when it is shown again
    expect(appIconCache.get('hidden.exe')).toBeUndefined();
    appIconCache.subscribe('hidden.exe', () => {});
    await vi.advanceTimersByTimeAsync(20);
    expect(mem.callsOf('get_app_icons').slice(asked).map((c) => c.args)).toEqual([{ names: ['lost1.exe', 'lost2.exe'] }, { names: ['hidden.exe'] }]);
    expect(appIconCache.get('hidden.exe')).toBe(PNG('hidden.exe'));
  });

  it('only PNG data addresses are icons', () => {
    expect(isIconAddress(PNG('x'))).toBe(true);
    expect(isIconAddress('data:image/png;base64,')).toBe(false);
    expect(isIconAddress('javascript:alert(1)')).toBe(false);
    expect(isIconAddress(null)).toBe(false);
  });
});

describe('AppIcon', () => {
  it('shows the spinner, then the image; a given-up name shows its letter', async () => {
    const f = fakeFetcher();
    const cache = new AppIconCache(f.fetch);
    const { container } = render(
      <>
        <AppIcon name="code.exe" cache={cache} size={24} />
        <AppIcon name="ärger.exe" cache={cache} />
      </>,
    );
    expect(container.querySelectorAll('.dm-app-icon-loading')).toHaveLength(2);
    expect(container.querySelector('.dm-app-icon-loading')!.getAttribute('aria-hidden')).toBe('true');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(f.calls.map((c) => c.names)).toEqual([['code.exe', 'ärger.exe']]);
    await act(async () => {
      f.calls[0].resolve({ 'code.exe': PNG('c'), 'ärger.exe': null });
      await vi.advanceTimersByTimeAsync(300);
    });
    const img = container.querySelector('img.dm-app-icon') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe(PNG('c'));
    expect(img.getAttribute('alt')).toBe('');
    expect(img.getAttribute('draggable')).toBe('false');
    expect(img.style.width).toBe('24px');
    expect(img.style.fontSize).toBe('15px');
    await act(async () => {
      f.calls[1].resolve({ 'ärger.exe': null });
      await vi.advanceTimersByTimeAsync(0);
    });
    const letter = container.querySelector('.dm-app-icon-fallback') as HTMLElement;
    expect(letter.textContent).toBe('Ä');
    expect(letter.style.fontSize).toBe('10px');
    expect(letter.getAttribute('aria-hidden')).toBe('true');
    // The image is decorative (empty alternative text): no image role for assistive technology.
    expect(container.querySelectorAll('img')).toHaveLength(1);
    expect(screen.queryAllByRole('img')).toHaveLength(0);
  });

  it('a new element for a cached name shows it at once and asks nothing', async () => {
    const f = fakeFetcher();
    const cache = new AppIconCache(f.fetch);
    cache.subscribe('x.exe', () => {});
    await vi.advanceTimersByTimeAsync(20);
    f.calls[0].resolve({ 'x.exe': PNG('x') });
    await vi.advanceTimersByTimeAsync(0);
    const { container } = render(<AppIcon name="x.exe" cache={cache} />);
    expect(container.querySelector('img')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(100);
    expect(f.calls).toHaveLength(1);
  });

  it('a changed name subscribes anew', async () => {
    const f = fakeFetcher();
    const cache = new AppIconCache(f.fetch);
    const view = render(<AppIcon name="a.exe" cache={cache} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
    view.rerender(<AppIcon name="b.exe" cache={cache} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20);
    });
    expect(f.calls.map((c) => c.names)).toEqual([['a.exe'], ['b.exe']]);
    await act(async () => {
      f.calls[0].resolve({ 'a.exe': PNG('a') });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(view.container.querySelector('img')).toBeNull();
  });
});
