// Vitest setup: jsdom has no matchMedia; the component kit and the appearance follower need
// one. The stub answers "light" unless a test switches it with setPrefersDark().
import { afterAll, afterEach, beforeEach, vi } from 'vitest';
import { cleanup, configure } from '@testing-library/react';
import { MemoryTransport, setTransport } from '../state/ipc';

// Every wait of the unit tests (testing-library's waitFor and findBy, and vi.waitFor given
// WAIT_DEADLINE) keeps its condition and has this deadline: pages load as chunks and render
// slowly in jsdom on a loaded machine, which must slow a test, not fail it.
export const WAIT_DEADLINE_MS = 15_000;
export const WAIT_DEADLINE = { timeout: WAIT_DEADLINE_MS };
configure({ asyncUtilTimeout: WAIT_DEADLINE_MS });

type Listener = (event: MediaQueryListEvent) => void;
const lists = new Map<string, { list: MediaQueryList; listeners: Set<Listener> }>();
let prefersDark = false;

function matches(query: string): boolean {
  if (query.includes('prefers-color-scheme: dark')) return prefersDark;
  return false;
}

function matchMediaStub(query: string): MediaQueryList {
  const known = lists.get(query);
  if (known) return known.list;
  const listeners = new Set<Listener>();
  const list = {
    get matches() {
      return matches(query);
    },
    media: query,
    onchange: null,
    addListener: (l: Listener) => listeners.add(l),
    removeListener: (l: Listener) => listeners.delete(l),
    addEventListener: (_type: string, l: Listener) => listeners.add(l),
    removeEventListener: (_type: string, l: Listener) => listeners.delete(l),
    dispatchEvent: () => true,
  } as unknown as MediaQueryList;
  lists.set(query, { list, listeners });
  return list;
}

Object.defineProperty(window, 'matchMedia', { writable: true, configurable: true, value: matchMediaStub });

/** Switches the stubbed OS appearance and tells every listener of a colour-scheme query. */
export function setPrefersDark(dark: boolean): void {
  prefersDark = dark;
  for (const [query, { list, listeners }] of lists) {
    if (!query.includes('prefers-color-scheme')) continue;
    for (const l of [...listeners]) l({ matches: list.matches, media: query } as MediaQueryListEvent);
  }
}

/** Number of listeners on colour-scheme queries (to check that unmount removes them). */
export function colorSchemeListenerCount(): number {
  let n = 0;
  for (const [query, { listeners }] of lists) if (query.includes('prefers-color-scheme')) n += listeners.size;
  return n;
}

// antd measures scroll bars and observes sizes.
if (!('ResizeObserver' in window)) {
  class ResizeObserverStub {
    observe() {}
    unobserve() {}
    disconnect() {}
  }
  Object.defineProperty(window, 'ResizeObserver', { writable: true, value: ResizeObserverStub });
}

// Tests never open a socket: each starts with a memory transport that takes the window and
// log commands; tests set their own where they check calls.
beforeEach(() => {
  setTransport(new MemoryTransport({ 'plugin:window|set_title': null, 'plugin:window|set_theme': null, 'plugin:log|log': null }));
});

afterEach(() => {
  cleanup();
  prefersDark = false;
});

// The kit's animations end by a timer of their own (the animation's deadline). One started in
// the last moments of a file's last test can still be waiting when the file ends, and firing
// after the file's document is gone it throws in the kit ("HTMLElement is not defined"), which
// fails the run. The timers the kit's animation code sets are noted, and each file ends once
// they have all run or been cleared.
const kitAnimationTimers = new Set<unknown>();
const setTimeoutOfNode = globalThis.setTimeout;
const clearTimeoutOfNode = globalThis.clearTimeout;
const fromKitAnimation = (): boolean => /[\\/]@rc-component[\\/]motion[\\/]/.test(new Error().stack ?? '');
globalThis.setTimeout = ((handler: unknown, delay?: number, ...args: unknown[]) => {
  if (typeof handler !== 'function' || !fromKitAnimation()) return setTimeoutOfNode(handler as () => void, delay, ...args);
  const timer = setTimeoutOfNode(
    (...given: unknown[]) => {
      kitAnimationTimers.delete(timer);
      (handler as (...a: unknown[]) => void)(...given);
    },
    delay,
    ...args,
  );
  kitAnimationTimers.add(timer);
  return timer;
}) as typeof setTimeout;
globalThis.clearTimeout = ((timer?: Parameters<typeof clearTimeout>[0]) => {
  kitAnimationTimers.delete(timer);
  clearTimeoutOfNode(timer);
}) as typeof clearTimeout;

/** The kit's animation timers not yet run (for the check that a file waits for them). */
export function pendingKitAnimationTimers(): number {
  return kitAnimationTimers.size;
}

afterAll(async () => {
  await vi.waitFor(() => {
    if (kitAnimationTimers.size > 0) throw new Error(`${kitAnimationTimers.size} animation timer(s) of the kit still pending`);
  }, WAIT_DEADLINE);
});

