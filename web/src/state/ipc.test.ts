import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { z } from 'zod';
import { InvokeError, MemoryTransport, invokeCommand, setTransport, type InvokeOptions } from './ipc';

let mem: MemoryTransport;
beforeEach(() => {
  mem = new MemoryTransport();
  setTransport(mem);
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const summary = z.object({ profiles: z.number(), rules: z.number() });

describe('invokeCommand', () => {
  it.each([
    {
      name: 'success gives the answer',
      handler: () => ({ a: 1 }),
      options: {},
      expectValue: { a: 1 },
    },
    {
      name: 'schema output drops unknown keys',
      handler: () => ({ profiles: 2, rules: 3, extra: true }),
      options: { schema: summary },
      expectValue: { profiles: 2, rules: 3 },
    },
    {
      name: 'error answer becomes invoke-error with the text',
      handler: () => {
        throw 'engine stopped';
      },
      options: {},
      expectCode: 'invoke-error',
      expectMessage: 'engine stopped',
    },
    {
      name: 'schema failure names the path',
      handler: () => ({ profiles: '2', rules: 3 }),
      options: { schema: summary },
      expectCode: 'validation-error',
      expectMessage: /^profiles: .+/,
    },
    {
      name: 'schema failure of the whole answer says root',
      handler: () => 'nope',
      options: { schema: z.boolean() },
      expectCode: 'validation-error',
      expectMessage: /^root: .+/,
    },
  ])('$name', async ({ handler, options, expectValue, expectCode, expectMessage }) => {
    mem.on('cmd', handler);
    const p = invokeCommand('cmd', { x: 1 }, options as InvokeOptions<unknown>);
    if (expectCode) {
      const err = (await p.catch((e) => e)) as InvokeError;
      expect(err).toBeInstanceOf(InvokeError);
      expect(err.name).toBe('InvokeError');
      expect(err.code).toBe(expectCode);
      if (expectMessage instanceof RegExp) expect(err.message).toMatch(expectMessage);
      else expect(err.message).toBe(expectMessage);
    } else {
      await expect(p).resolves.toEqual(expectValue);
    }
    expect(mem.callsOf('cmd')).toEqual([{ command: 'cmd', args: { x: 1 } }]);
  });

  it('a signal that fired before the call never reaches the program', async () => {
    mem.on('cmd', 1);
    const ctl = new AbortController();
    ctl.abort();
    const err = (await invokeCommand('cmd', {}, { signal: ctl.signal }).catch((e) => e)) as InvokeError;
    expect(err.code).toBe('request-cancelled');
    expect(err.isCancelled).toBe(true);
    expect(err.message).toBe('Request cancelled');
    expect(mem.calls).toHaveLength(0);
  });

  it('times out although the program answers later', async () => {
    vi.useFakeTimers();
    const late = deferred<unknown>();
    mem.on('get_app_icons', () => late.promise);
    let settled: unknown = 'pending';
    const p = invokeCommand('get_app_icons', { names: ['a'] }, { timeout: 2000 }).then(
      (v) => (settled = { value: v }),
      (e) => (settled = e),
    );
    await vi.advanceTimersByTimeAsync(1999);
    expect(settled).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    await p;
    expect((settled as InvokeError).code).toBe('request-timeout');
    expect((settled as InvokeError).message).toBe('Request timed out');
    late.resolve({ a: 'data:image/png;base64,AA==' });
    await vi.advanceTimersByTimeAsync(10);
    expect((settled as InvokeError).code).toBe('request-timeout');
  });

  it('a signal firing during the call stops the timer but waits for the answer', async () => {
    vi.useFakeTimers();
    const answer = deferred<unknown>();
    mem.on('cmd', () => answer.promise);
    const ctl = new AbortController();
    let settled: unknown = 'pending';
    const p = invokeCommand('cmd', {}, { timeout: 100, signal: ctl.signal }).then(
      (v) => (settled = { value: v }),
      (e) => (settled = e),
    );
    await vi.advanceTimersByTimeAsync(10);
    ctl.abort();
    await vi.advanceTimersByTimeAsync(1000);
    expect(settled).toBe('pending');
    answer.resolve(42);
    await p;
    expect((settled as InvokeError).code).toBe('request-cancelled');
  });

  it('a failure after the signal fired is request-cancelled too', async () => {
    const answer = deferred<unknown>();
    mem.on('cmd', () => answer.promise);
    const ctl = new AbortController();
    const p = invokeCommand('cmd', {}, { signal: ctl.signal }).catch((e) => e);
    ctl.abort();
    answer.reject('boom');
    expect(((await p) as InvokeError).code).toBe('request-cancelled');
  });

  it('InvokeError.from keeps an InvokeError and wraps anything else', () => {
    const e = new InvokeError('request-timeout', 'x');
    expect(InvokeError.from(e)).toBe(e);
    expect(InvokeError.from(new Error('bad')).message).toBe('bad');
    expect(InvokeError.from({ a: 1 }).message).toBe('{"a":1}');
    expect(InvokeError.from('text').cause).toBe('text');
  });
});
