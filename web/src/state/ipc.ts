// The IPC client: one transport to the program (the WebSocket of the loopback bridge, or an
// in-memory one for tests), the call wrapper invokeCommand with its InvokeError, the
// program's events and channels for streamed results.
import type { ZodType } from 'zod';
import { i18n } from '../i18n/instance';

// ---------------------------------------------------------------------------------------------
// Channels

const CHANNEL_PREFIX = '__CHANNEL__:';
let nextChannelId = 1;

/**
 * A stream of messages from the program for one call: pass it as an argument value; the
 * program's messages on it reach `onmessage` in order.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
  }

  /** The argument form the program recognises. */
  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

/** Finds the channels among a call's argument values (top level and nested). */
function collectChannels(value: unknown, out: Map<number, Channel>): void {
  if (value instanceof Channel) {
    out.set(value.id, value);
  } else if (Array.isArray(value)) {
    for (const v of value) collectChannels(v, out);
  } else if (value && typeof value === 'object') {
    for (const v of Object.values(value)) collectChannels(v, out);
  }
}

// ---------------------------------------------------------------------------------------------
// Transports

export type EventHandler = (payload: unknown, event: string) => void;

/** Where calls go and events come from. */
export interface Transport {
  /** Runs one command; resolves with its answer, rejects with the program's error value. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers an event handler; the returned function removes it. */
  listen(event: string, handler: EventHandler): () => void;
  /**
   * Registers a handler called after the hello of each new connection but the one the first
   * calls went over: the program may have sent events nobody received, and forgotten the
   * page's subscriptions, in the gap. The returned function removes it.
   */
  onReconnect?(handler: () => void): () => void;
}

/** The name the reconnect handlers are kept under, in a hub of their own. */
const RECONNECTED = 'reconnected';

/** Keeps event handlers by name; shared by both transports. */
class EventHub {
  private handlers = new Map<string, Set<EventHandler>>();

  listen(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return () => {
      const s = this.handlers.get(event);
      if (!s) return;
      s.delete(handler);
      if (s.size === 0) this.handlers.delete(event);
    };
  }

  emit(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h(payload, event);
      } catch (err) {
        // One failing handler must not keep the event from the others.
        queueMicrotask(() => {
          throw err;
        });
      }
    }
  }

  count(event?: string): number {
    if (event !== undefined) return this.handlers.get(event)?.size ?? 0;
    let n = 0;
    for (const s of this.handlers.values()) n += s.size;
    return n;
  }
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
  channels: Map<number, Channel>;
}

export interface WebSocketTransportOptions {
  /** Page address to take host and secret from (default: the page's own). */
  url?: string;
  /** First reconnect delay in ms, doubled per failed attempt up to maxReconnectDelay. */
  reconnectDelay?: number;
  maxReconnectDelay?: number;
  /** For tests: the WebSocket constructor. */
  WebSocketImpl?: typeof WebSocket;
}

/** The secret the program put into the page address's fragment ("#secret=..."). */
export function secretFromUrl(url: string): string {
  const hash = new URL(url).hash.replace(/^#/, '');
  return new URLSearchParams(hash).get('secret') ?? '';
}

/**
 * The page's viewport in physical pixels (CSS pixels times the device pixel ratio), which the
 * program fits its window around: the browser may draw a strip of its own inside the window.
 * Nothing when the page has no size yet.
 */
export function pageViewport(): { width: number; height: number } | undefined {
  if (typeof window === 'undefined') return undefined;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(window.innerWidth * ratio);
  const height = Math.round(window.innerHeight * ratio);
  return width > 0 && height > 0 ? { width, height } : undefined;
}

/**
 * The bridge's WebSocket on "/ipc": a hello with the launch secret (and the page's viewport)
 * first, then invoke messages; replies, events and channel messages come back. Calls made while the socket is
 * connecting wait for it; when it closes, or a connection attempt fails, calls still open fail
 * (the waiting ones are dropped, not sent later) and it connects again (the program may have
 * restarted). Every connection after the first attempt's tells the reconnect handlers once its
 * hello and the waiting calls are sent.
 */
export class WebSocketTransport implements Transport {
  private readonly hub = new EventHub();
  private readonly reconnects = new EventHub();
  /** Connection attempts made so far. */
  private connections = 0;
  private readonly pending = new Map<number, Pending>();
  /** Calls made while no socket is open, sent once one is: their ids and texts. */
  private readonly queue: Array<{ id: number; text: string }> = [];
  private readonly channels = new Map<number, Channel>();
  private socket: WebSocket | null = null;
  private open = false;
  private nextId = 1;
  private attempts = 0;
  private closed = false;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly wsUrl: string;
  private readonly secret: string;
  private readonly opts: Required<Omit<WebSocketTransportOptions, 'url'>>;

  constructor(options: WebSocketTransportOptions = {}) {
    const pageUrl = options.url ?? window.location.href;
    const page = new URL(pageUrl);
    this.wsUrl = `${page.protocol === 'https:' ? 'wss' : 'ws'}://${page.host}/ipc`;
    this.secret = secretFromUrl(pageUrl);
    this.opts = {
      reconnectDelay: options.reconnectDelay ?? 250,
      maxReconnectDelay: options.maxReconnectDelay ?? 4000,
      WebSocketImpl: options.WebSocketImpl ?? WebSocket,
    };
    this.connect();
  }

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    if (this.closed) return Promise.reject('ipc transport closed');
    const id = this.nextId++;
    const channels = new Map<number, Channel>();
    collectChannels(args, channels);
    const text = JSON.stringify({ t: 'invoke', id, cmd: command, args });
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, channels });
      for (const [cid, ch] of channels) this.channels.set(cid, ch);
      if (this.open && this.socket) this.socket.send(text);
      else this.queue.push({ id, text });
    });
  }

  listen(event: string, handler: EventHandler): () => void {
    return this.hub.listen(event, handler);
  }

  onReconnect(handler: () => void): () => void {
    return this.reconnects.listen(RECONNECTED, () => handler());
  }

  /** Ends the transport for good (open calls fail, no reconnect). */
  close(): void {
    this.closed = true;
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.socket?.close();
    this.failPending('ipc transport closed');
  }

  private connect(): void {
    const ws = new this.opts.WebSocketImpl(this.wsUrl);
    this.socket = ws;
    // The first attempt carries the calls made at start; any later one follows a gap.
    const afterGap = ++this.connections > 1;
    ws.onopen = () => {
      this.attempts = 0;
      const viewport = pageViewport();
      ws.send(JSON.stringify({ t: 'hello', secret: this.secret, ...(viewport ? { viewport } : {}) }));
      this.open = true;
      // Only calls still open: one that has failed meanwhile must not run after all.
      for (const { id, text } of this.queue.splice(0)) if (this.pending.has(id)) ws.send(text);
      if (afterGap) this.reconnects.emit(RECONNECTED, null);
    };
    ws.onmessage = (e: MessageEvent) => this.onMessage(typeof e.data === 'string' ? e.data : '');
    ws.onclose = () => {
      if (this.socket !== ws) return;
      this.open = false;
      this.socket = null;
      this.failPending('ipc connection closed');
      if (!this.closed) this.scheduleReconnect();
    };
    ws.onerror = () => {
      // onclose follows and does the work.
    };
  }

  private scheduleReconnect(): void {
    const delay = Math.min(this.opts.reconnectDelay * 2 ** this.attempts, this.opts.maxReconnectDelay);
    this.attempts += 1;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      if (!this.closed) this.connect();
    }, delay);
  }

  /** Fails every open call; the queued ones among them are dropped, never sent later. */
  private failPending(reason: string): void {
    const calls = [...this.pending.values()];
    this.pending.clear();
    this.queue.length = 0;
    this.channels.clear();
    for (const call of calls) call.reject(reason);
  }

  private onMessage(text: string): void {
    let msg: unknown;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    const m = msg as Record<string, unknown>;
    if (m.t === 'reply' && typeof m.id === 'number') {
      const call = this.pending.get(m.id);
      if (!call) return;
      this.pending.delete(m.id);
      if (m.ok === true) call.resolve(m.value ?? null);
      else call.reject(m.error ?? 'unknown error');
      // A channel lives as long as its call: messages after the reply are still delivered
      // until the program stops sending; they are dropped only when the socket closes.
    } else if (m.t === 'event' && typeof m.event === 'string') {
      this.hub.emit(m.event, m.payload ?? null);
    } else if (m.t === 'channel' && typeof m.id === 'number') {
      this.channels.get(m.id)?.onmessage(m.message);
    }
  }
}

/** A command handler of the memory transport: gives the answer or throws the error value. */
export type MemoryHandler = (args: Record<string, unknown>, ctx: MemoryCallContext) => unknown;

export interface MemoryCallContext {
  command: string;
  /** Sends a message on a channel passed in the call's arguments. */
  send(channel: unknown, message: unknown): boolean;
}

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

/**
 * The program stand-in for tests: handlers by command name (a plain value is the answer; a
 * function is called; a thrown value or a rejected promise is the error), a list of the calls
 * made, and events and channel messages sent from the test. A command without a handler fails
 * with "unknown command: NAME".
 */
export class MemoryTransport implements Transport {
  readonly calls: RecordedCall[] = [];
  private readonly hub = new EventHub();
  private readonly reconnects = new EventHub();
  private readonly handlers = new Map<string, MemoryHandler>();
  private readonly channels = new Map<number, Channel>();

  constructor(handlers: Record<string, MemoryHandler | unknown> = {}) {
    for (const [cmd, h] of Object.entries(handlers)) this.on(cmd, h);
  }

  /** Sets the handler (or fixed answer) of a command. */
  on(command: string, handler: MemoryHandler | unknown): this {
    this.handlers.set(command, typeof handler === 'function' ? (handler as MemoryHandler) : () => handler);
    return this;
  }

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    // Arguments travel as JSON, as over the socket: channels become their reference text.
    const channels = new Map<number, Channel>();
    collectChannels(args, channels);
    for (const [id, ch] of channels) this.channels.set(id, ch);
    const wire = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    this.calls.push({ command, args: wire });
    const handler = this.handlers.get(command);
    if (!handler) return Promise.reject(`unknown command: ${command}`);
    const ctx: MemoryCallContext = { command, send: (ref, message) => this.sendChannel(ref, message) };
    return new Promise((resolve, reject) => {
      try {
        Promise.resolve(handler(wire, ctx)).then((v) => resolve(v === undefined ? null : v), reject);
      } catch (err) {
        reject(err);
      }
    });
  }

  listen(event: string, handler: EventHandler): () => void {
    return this.hub.listen(event, handler);
  }

  onReconnect(handler: () => void): () => void {
    return this.reconnects.listen(RECONNECTED, () => handler());
  }

  /** A new connection after a gap, as the socket reports it after its hello. */
  reconnect(): void {
    this.reconnects.emit(RECONNECTED, null);
  }

  /** Sends an event as the program would. */
  emit(event: string, payload: unknown = null): void {
    this.hub.emit(event, JSON.parse(JSON.stringify(payload ?? null)));
  }

  /** Sends on a channel given by its reference text ("__CHANNEL__:N") or id. */
  sendChannel(ref: unknown, message: unknown): boolean {
    const id = typeof ref === 'number' ? ref : typeof ref === 'string' && ref.startsWith(CHANNEL_PREFIX) ? Number(ref.slice(CHANNEL_PREFIX.length)) : NaN;
    const ch = this.channels.get(id);
    if (!ch) return false;
    ch.onmessage(JSON.parse(JSON.stringify(message ?? null)));
    return true;
  }

  /** The calls of one command. */
  callsOf(command: string): RecordedCall[] {
    return this.calls.filter((c) => c.command === command);
  }

  /** Number of registered event handlers (of one event, or all). */
  listenerCount(event?: string): number {
    return this.hub.count(event);
  }
}

// ---------------------------------------------------------------------------------------------
// The transport in use

let transport: Transport | null = null;

/** The transport in use; the bridge's WebSocket unless a test set another one. */
export function getTransport(): Transport {
  if (!transport) transport = new WebSocketTransport();
  return transport;
}

/** Replaces the transport (tests: a MemoryTransport); null goes back to the default. */
export function setTransport(next: Transport | null): void {
  transport = next;
}

/** The plain call: answer or the program's error value, no options. */
export function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return getTransport().invoke(command, args);
}

/** Registers a handler of a program event (from any source); returns the remover. */
export function listen(event: string, handler: EventHandler): () => void {
  return getTransport().listen(event, handler);
}

/**
 * Registers a handler of every new connection after a gap (what was loaded or subscribed
 * before may be stale or lost); returns the remover.
 */
export function onReconnect(handler: () => void): () => void {
  return getTransport().onReconnect?.(handler) ?? (() => {});
}

// ---------------------------------------------------------------------------------------------
// invokeCommand

export type InvokeErrorCode = 'invoke-error' | 'request-cancelled' | 'request-timeout' | 'validation-error';

export class InvokeError extends Error {
  readonly code: InvokeErrorCode;
  override readonly cause?: unknown;

  constructor(code: InvokeErrorCode, message: string, cause?: unknown) {
    super(message);
    this.name = 'InvokeError';
    this.code = code;
    if (cause !== undefined) this.cause = cause;
    Object.setPrototypeOf(this, InvokeError.prototype);
  }

  get isCancelled(): boolean {
    return this.code === 'request-cancelled';
  }

  /** An InvokeError as it is; anything else as an "invoke-error" carrying it. */
  static from(value: unknown): InvokeError {
    if (value instanceof InvokeError) return value;
    let message: string;
    if (typeof value === 'string') message = value;
    else if (value instanceof Error) message = value.message;
    else message = textOf(value);
    return new InvokeError('invoke-error', message, value);
  }
}

function textOf(value: unknown): string {
  if (value === undefined) return 'undefined';
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // fall through
  }
  return String(value);
}

/** A failure's text form for toasts: "InvokeError: message" for command failures. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return `${err.name}: ${err.message}`;
  return String(err);
}

export interface InvokeOptions<T> {
  signal?: AbortSignal;
  /** Milliseconds; only a value above 0 arms the limit. */
  timeout?: number;
  /** Validates the answer; the call then gives the schema's output. */
  schema?: ZodType<T>;
}

function cancelled(): InvokeError {
  return new InvokeError('request-cancelled', i18n.t('error.requestCancelled'));
}

/** The validator's issues as "path: message; path: message" ("root" for the whole answer). */
export function issuesText(issues: ReadonlyArray<{ path: ReadonlyArray<PropertyKey>; message: string }>): string {
  return issues
    .map((issue) => `${issue.path.length ? issue.path.map((p) => String(p)).join('.') : 'root'}: ${issue.message}`)
    .join('; ');
}

/**
 * Runs one command of the program. Fails with an InvokeError: "request-cancelled" when the
 * signal fired (before the call it is not sent at all; after it the call still waits for the
 * answer), "request-timeout" when `timeout` ran out first (the late answer is ignored),
 * "validation-error" when the answer does not fit `schema`, else "invoke-error" with the
 * program's error text.
 */
export async function invokeCommand<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  options: InvokeOptions<T> = {},
): Promise<T> {
  const { signal, timeout, schema } = options;
  if (signal?.aborted) throw cancelled();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stopTimer = () => {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
  };
  const onAbort = () => stopTimer();
  try {
    const call = invoke(command, args ?? {});
    let answer: unknown;
    if (timeout !== undefined && timeout > 0) {
      const limit = new Promise<never>((_, reject) => {
        timer = setTimeout(() => {
          timer = null;
          reject(new InvokeError('request-timeout', i18n.t('error.requestTimeout', { command })));
        }, timeout);
      });
      signal?.addEventListener('abort', onAbort, { once: true });
      // A late answer of the command after the limit must not become an unhandled rejection.
      call.catch(() => {});
      answer = await Promise.race([call, limit]);
    } else {
      answer = await call;
    }
    stopTimer();
    if (signal?.aborted) throw cancelled();
    if (schema) {
      const result = schema.safeParse(answer);
      if (!result.success) throw new InvokeError('validation-error', issuesText(result.error.issues), result.error);
      return result.data;
    }
    return answer as T;
  } catch (err) {
    stopTimer();
    if (signal?.aborted) throw cancelled();
    throw InvokeError.from(err);
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}
