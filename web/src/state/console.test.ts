import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { MemoryTransport, setTransport } from './ipc';
import { appLogger, consoleLine, installConsoleBridge, rawConsole } from './console';

// The methods the bridge wraps: record what reaches the "real" console.
const printed: Array<[string, unknown[]]> = [];
for (const m of ['log', 'info', 'debug', 'warn', 'error'] as const) {
  console[m] = (...args: unknown[]) => void printed.push([m, args]);
}

let mem: MemoryTransport;
const forwarded = () => mem.callsOf('plugin:log|log').map((c) => c.args);

beforeAll(() => {
  installConsoleBridge();
  installConsoleBridge(); // a second call does nothing
});

beforeEach(() => {
  printed.length = 0;
  mem = new MemoryTransport({ 'plugin:log|log': null });
  setTransport(mem);
});

describe('console bridge', () => {
  it.each([
    ['log', 'info'],
    ['info', 'info'],
    ['debug', 'info'],
    ['warn', 'warn'],
    ['error', 'error'],
  ] as const)('console.%s is forwarded at %s level and still printed', (method, level) => {
    console[method]('hello', 42, { a: [1] });
    expect(forwarded()).toEqual([{ level, message: '[APP] hello 42 {"a":[1]}' }]);
    expect(printed).toEqual([[method, ['hello', 42, { a: [1] }]]]);
  });

  it('an appLogger line reaches the log once, with its prefix', () => {
    appLogger.warn('setTitle failed (browser dev?)', new TypeError('nope'));
    expect(forwarded()).toEqual([{ level: 'warn', message: '[APP] [APP-warn] setTitle failed (browser dev?) TypeError: nope' }]);
    expect(printed).toHaveLength(1);
  });

  it('lines that already begin with [APP] and empty calls are printed only', () => {
    console.info('[APP] from the program');
    console.log();
    console.log('');
    expect(forwarded()).toEqual([]);
    expect(printed).toHaveLength(3);
  });

  it('no echo loop: console output during a forward is printed, not forwarded again', () => {
    mem.on('plugin:log|log', () => {
      console.warn('transport complains');
      throw 'log plugin gone';
    });
    console.error('first');
    expect(mem.callsOf('plugin:log|log')).toHaveLength(1);
    expect(printed.map(([m, a]) => [m, a[0]])).toEqual([
      ['warn', 'transport complains'],
      ['error', 'first'],
    ]);
  });

  it('a failing forward is ignored', async () => {
    mem.on('plugin:log|log', () => Promise.reject('gone'));
    // An unhandled rejection would fail the run (the test runner reports them as errors).
    console.log('x');
    await new Promise((r) => setTimeout(r, 0));
    expect(mem.callsOf('plugin:log|log')).toHaveLength(1);
    expect(printed).toHaveLength(1);
  });

  it('rawConsole prints without forwarding', () => {
    rawConsole.info('raw');
    expect(forwarded()).toEqual([]);
    expect(printed).toEqual([['info', ['raw']]]);
  });

  it.each([
    [['a', 'b'], 'a b'],
    [[new RangeError('r')], 'RangeError: r'],
    [[undefined, null, 1n], 'undefined null 1'],
    [[(() => {
      const o: Record<string, unknown> = {};
      o.self = o;
      return o;
    })()], '[object Object]'],
  ])('consoleLine %#', (args, line) => {
    expect(consoleLine(args)).toBe(line);
  });
});
