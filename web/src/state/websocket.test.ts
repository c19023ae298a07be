import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Channel, WebSocketTransport, secretFromUrl } from './ipc';

/** A stand-in socket: records what the page sends; the test plays the program. */
class FakeSocket {
  static all: FakeSocket[] = [];
  sent: unknown[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.onclose?.();
  }
  // program side
  open() {
    this.onopen?.();
  }
  push(msg: unknown) {
    this.onmessage?.({ data: JSON.stringify(msg) });
  }
  drop() {
    this.onclose?.();
  }
}

const PAGE = 'http://127.0.0.1:41234/index.html#secret=s3cr%2Bt';

function transport(): WebSocketTransport {
  return new WebSocketTransport({ url: PAGE, WebSocketImpl: FakeSocket as unknown as typeof WebSocket, reconnectDelay: 100, maxReconnectDelay: 400 });
}

/** The page's size in CSS pixels and its device pixel ratio, as the browser gives them. */
function setViewport(width: number, height: number, ratio: number) {
  for (const [name, value] of [['innerWidth', width], ['innerHeight', height], ['devicePixelRatio', ratio]] as const)
    Object.defineProperty(window, name, { value, configurable: true, writable: true });
}

/** The hello of a page of 780 x 620 CSS pixels at a ratio of 1. */
const HELLO = { t: 'hello', secret: 's3cr+t', viewport: { width: 780, height: 620 } };

beforeEach(() => setViewport(780, 620, 1));

afterEach(() => {
  FakeSocket.all = [];
  vi.useRealTimers();
});

describe('WebSocketTransport', () => {
  it('takes the secret from the fragment', () => {
    expect(secretFromUrl(PAGE)).toBe('s3cr+t');
    expect(secretFromUrl('http://127.0.0.1:1/')).toBe('');
  });

  it("says the page's viewport in physical pixels in its hello, measured when it connects", () => {
    const cases: Array<[string, [number, number, number], unknown]> = [
      ['ratio 1', [780, 589, 1], { width: 780, height: 589 }],
      ['150 %: CSS pixels times the ratio, rounded', [780, 589.333, 1.5], { width: 1170, height: 884 }],
      ['125 % with fractional CSS pixels', [623.2, 471.2, 1.25], { width: 779, height: 589 }],
    ];
    for (const [what, [width, height, ratio], viewport] of cases) {
      setViewport(1, 1, 1);
      const t = transport();
      const ws = FakeSocket.all[FakeSocket.all.length - 1];
      setViewport(width, height, ratio);
      ws.open();
      expect(ws.sent[0], what).toEqual({ t: 'hello', secret: 's3cr+t', viewport });
      t.close();
    }
    // A page without a size yet says no viewport: the program keeps the window as it is.
    setViewport(0, 0, 1);
    const t = transport();
    const ws = FakeSocket.all[FakeSocket.all.length - 1];
    ws.open();
    expect(ws.sent[0]).toEqual({ t: 'hello', secret: 's3cr+t' });
    t.close();
  });

  it('says hello first, sends calls queued while connecting, and matches replies by id', async () => {
    const t = transport();
    const ws = FakeSocket.all[0];
    expect(ws.url).toBe('ws://127.0.0.1:41234/ipc');
    const a = t.invoke('get_state', {});
    const b = t.invoke('set_enabled', { enabled: true });
    expect(ws.sent).toEqual([]);
    ws.open();
    expect(ws.sent).toEqual([
      HELLO,
      { t: 'invoke', id: 1, cmd: 'get_state', args: {} },
      { t: 'invoke', id: 2, cmd: 'set_enabled', args: { enabled: true } },
    ]);
    ws.push({ t: 'reply', id: 2, ok: false, error: 'engine stopped' });
    ws.push({ t: 'reply', id: 1, ok: true, value: { enabled: true } });
    await expect(a).resolves.toEqual({ enabled: true });
    await expect(b).rejects.toBe('engine stopped');
  });

  it('delivers events and channel messages; ignores junk', async () => {
    const t = transport();
    const ws = FakeSocket.all[0];
    ws.open();
    const events: unknown[] = [];
    const off = t.listen('config-changed', (p) => events.push(p));
    const progress: unknown[] = [];
    const ch = new Channel<{ chunk: number }>((m) => progress.push(m));
    const call = t.invoke('plugin:updater|download', { onEvent: ch });
    expect(ws.sent[1]).toEqual({ t: 'invoke', id: 1, cmd: 'plugin:updater|download', args: { onEvent: `__CHANNEL__:${ch.id}` } });
    ws.onmessage?.({ data: 'not json' });
    ws.push({ t: 'event', event: 'config-changed', payload: { version: 1 } });
    ws.push({ t: 'channel', id: ch.id, message: { chunk: 10 } });
    ws.push({ t: 'channel', id: 999, message: { chunk: 1 } });
    ws.push({ t: 'reply', id: 1, ok: true, value: null });
    await expect(call).resolves.toBeNull();
    off();
    ws.push({ t: 'event', event: 'config-changed', payload: { version: 2 } });
    expect(events).toEqual([{ version: 1 }]);
    expect(progress).toEqual([{ chunk: 10 }]);
  });

  it('a closed connection fails the open calls and connects again with a growing delay', async () => {
    vi.useFakeTimers();
    const t = transport();
    FakeSocket.all[0].open();
    const call = t.invoke('get_config', {}).catch((e) => e);
    FakeSocket.all[0].drop();
    expect(await call).toBe('ipc connection closed');
    await vi.advanceTimersByTimeAsync(99);
    expect(FakeSocket.all).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeSocket.all).toHaveLength(2);
    FakeSocket.all[1].drop(); // the program is not back yet
    await vi.advanceTimersByTimeAsync(199);
    expect(FakeSocket.all).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeSocket.all).toHaveLength(3);
    const ws = FakeSocket.all[2];
    const again = t.invoke('get_config', {});
    ws.open();
    expect(ws.sent[0]).toEqual(HELLO);
    ws.push({ t: 'reply', id: (ws.sent[1] as { id: number }).id, ok: true, value: 'ok' });
    await expect(again).resolves.toBe('ok');
    t.close();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(FakeSocket.all).toHaveLength(3);
  });

  it('a call queued during a reconnect that fails is dropped: the next connection never sends it', async () => {
    vi.useFakeTimers();
    const t = transport();
    FakeSocket.all[0].open();
    FakeSocket.all[0].drop();
    await vi.advanceTimersByTimeAsync(100);
    expect(FakeSocket.all).toHaveLength(2);
    // queued while the second socket connects; that attempt fails
    const off = t.invoke('set_enabled', { enabled: false }).catch((e) => e);
    const del = t.invoke('apply_config_op', { op: { delete_rules: { ids: ['r1'] } } }).catch((e) => e);
    FakeSocket.all[1].drop();
    expect(await off).toBe('ipc connection closed');
    expect(await del).toBe('ipc connection closed');
    await vi.advanceTimersByTimeAsync(200);
    const ws = FakeSocket.all[2];
    ws.open();
    expect(ws.sent).toEqual([HELLO]);
    // a call made now goes out once and resolves
    const again = t.invoke('get_state', {});
    expect(ws.sent).toHaveLength(2);
    ws.push({ t: 'reply', id: (ws.sent[1] as { id: number }).id, ok: true, value: 1 });
    await expect(again).resolves.toBe(1);
    t.close();
  });

  it('a call queued during a reconnect that succeeds is sent once and resolves', async () => {
    vi.useFakeTimers();
    const t = transport();
    FakeSocket.all[0].open();
    FakeSocket.all[0].drop();
    const call = t.invoke('set_enabled', { enabled: true });
    await vi.advanceTimersByTimeAsync(100);
    const ws = FakeSocket.all[1];
    ws.open();
    const invokes = ws.sent.filter((m) => (m as { t: string }).t === 'invoke') as Array<{ id: number; cmd: string }>;
    expect(invokes.map((m) => m.cmd)).toEqual(['set_enabled']);
    ws.push({ t: 'reply', id: invokes[0].id, ok: true, value: null });
    await expect(call).resolves.toBeNull();
    // a later reconnect does not send it again
    ws.drop();
    await vi.advanceTimersByTimeAsync(100);
    FakeSocket.all[2].open();
    expect(FakeSocket.all[2].sent).toEqual([HELLO]);
    t.close();
  });
  it('tells the reconnect handlers after the hello of every connection after a gap, not of the first', async () => {
    vi.useFakeTimers();
    const cases: Array<[string, (t: WebSocketTransport) => Promise<void>, number]> = [
      ['the first connection opens', async () => FakeSocket.all[0].open(), 0],
      [
        'the first connection closes and the next opens',
        async () => {
          FakeSocket.all[0].open();
          FakeSocket.all[0].drop();
          await vi.advanceTimersByTimeAsync(100);
          FakeSocket.all[1].open();
        },
        1,
      ],
      [
        // the calls made at start failed with it: they must be made again
        'the first attempt fails and the next opens',
        async () => {
          FakeSocket.all[0].drop();
          await vi.advanceTimersByTimeAsync(100);
          FakeSocket.all[1].open();
        },
        1,
      ],
      [
        'two gaps',
        async () => {
          FakeSocket.all[0].open();
          FakeSocket.all[0].drop();
          await vi.advanceTimersByTimeAsync(100);
          FakeSocket.all[1].open();
          FakeSocket.all[1].drop();
          await vi.advanceTimersByTimeAsync(100);
          FakeSocket.all[2].open();
        },
        2,
      ],
    ];
    for (const [what, steps, want] of cases) {
      FakeSocket.all = [];
      const t = transport();
      const seen: unknown[][] = [];
      // what the handler's own calls find: the hello already sent on the new socket
      t.onReconnect(() => {
        const ws = FakeSocket.all[FakeSocket.all.length - 1];
        seen.push([...ws.sent]);
        void t.invoke('get_state', {}).catch(() => {});
      });
      await steps(t);
      expect(seen.length, what).toBe(want);
      for (const sent of seen) expect(sent[0], what).toEqual(HELLO);
      if (want > 0) expect(FakeSocket.all[FakeSocket.all.length - 1].sent.at(-1), what).toMatchObject({ t: 'invoke', cmd: 'get_state' });
      t.close();
    }
  });
});
