// A program's icon by process name. The icons of all programs on screen load through one
// cache for the window: names subscribed within 20 ms share one get_app_icons call; a name
// that fails is asked once more 300 ms later, and after the second failure shows its letter
// (until the shell has the given-up names tried again after a reconnect).
import { useEffect, useState } from 'react';
import { LoadingOutlined } from '@ant-design/icons';
import { invokeCommand } from '../state/ipc';
import { appIconsSchema } from '../state/schemas';

/** Cache mark of a name whose icon could not be had. */
export const NO_ICON: unique symbol = Symbol('no-icon');
export type IconEntry = string | typeof NO_ICON | undefined;

export const ICON_BATCH_DELAY_MS = 20;
export const ICON_RETRY_BASE_MS = 300;
export const ICON_MAX_FAILURES = 2;
export const ICON_CALL_TIMEOUT_MS = 2000;

const PNG_DATA_URL = 'data:image/png;base64,';

/** Only a PNG data address is used as an image source. */
export function isIconAddress(value: unknown): value is string {
  return typeof value === 'string' && value.length > PNG_DATA_URL.length && value.startsWith(PNG_DATA_URL);
}

export type IconFetcher = (names: string[]) => Promise<unknown>;

type Timer = ReturnType<typeof setTimeout>;

export class AppIconCache {
  private readonly cache = new Map<string, string | typeof NO_ICON>();
  private readonly listeners = new Map<string, Set<() => void>>();
  private readonly failures = new Map<string, number>();
  private readonly retries = new Map<string, Timer>();
  private readonly batch = new Set<string>();
  private batchTimer: Timer | null = null;

  constructor(private readonly fetchIcons: IconFetcher) {}

  get(name: string): IconEntry {
    return this.cache.get(name);
  }

  subscribe(name: string, callback: () => void): () => void {
    let set = this.listeners.get(name);
    if (!set) {
      set = new Set();
      this.listeners.set(name, set);
    }
    set.add(callback);
    if (!this.cache.has(name) && !this.retries.has(name)) {
      this.batch.add(name);
      if (this.batchTimer === null) this.batchTimer = setTimeout(() => this.flush(), ICON_BATCH_DELAY_MS);
    }
    return () => {
      const s = this.listeners.get(name);
      if (!s) return;
      s.delete(callback);
      if (s.size === 0) this.listeners.delete(name);
    };
  }

  /**
   * Tries again the names given up (their failures may have been those of a lost connection):
   * their no-icon mark is dropped, the ones on screen are asked for in one batch at once, and
   * the others when they are shown again. Loaded icons stay.
   */
  retryGivenUp(): void {
    for (const [name, entry] of this.cache) {
      if (entry !== NO_ICON) continue;
      this.cache.delete(name);
      if (this.listeners.has(name)) this.batch.add(name);
    }
    if (this.batch.size > 0) this.flush();
  }

  /** For tests: the failure count of a name. */
  failureCount(name: string): number {
    return this.failures.get(name) ?? 0;
  }

  private flush(): void {
    if (this.batchTimer !== null) {
      clearTimeout(this.batchTimer);
      this.batchTimer = null;
    }
    const names = [...this.batch].filter((n) => !this.cache.has(n) && !this.retries.has(n));
    this.batch.clear();
    if (names.length === 0) return;
    let answer: Promise<unknown>;
    try {
      answer = this.fetchIcons(names);
    } catch (err) {
      answer = Promise.reject(err);
    }
    answer.then(
      (icons) => this.onAnswer(names, icons),
      () => names.forEach((n) => this.fail(n)),
    );
  }

  private onAnswer(names: string[], icons: unknown): void {
    if (!icons || typeof icons !== 'object' || Array.isArray(icons)) {
      names.forEach((n) => this.fail(n));
      return;
    }
    const map = icons as Record<string, unknown>;
    for (const name of names) {
      const value = Object.prototype.hasOwnProperty.call(map, name) ? map[name] : undefined;
      if (isIconAddress(value)) {
        this.cache.set(name, value);
        this.failures.delete(name);
        this.notify(name);
      } else {
        this.fail(name);
      }
    }
  }

  private fail(name: string): void {
    if (this.cache.has(name)) return; // another reply already settled it
    const count = (this.failures.get(name) ?? 0) + 1;
    if (count >= ICON_MAX_FAILURES) {
      this.cache.set(name, NO_ICON);
      this.failures.delete(name);
      this.notify(name);
      return;
    }
    this.failures.set(name, count);
    if (this.retries.has(name)) return;
    const timer = setTimeout(() => {
      this.retries.delete(name);
      this.batch.add(name);
      this.flush();
    }, ICON_RETRY_BASE_MS * 2 ** (count - 1));
    this.retries.set(name, timer);
  }

  private notify(name: string): void {
    const set = this.listeners.get(name);
    if (!set) return;
    for (const cb of [...set]) cb();
  }
}

/** The window's one icon cache (get_app_icons with its 2000 ms limit and answer schema). */
export const appIconCache = new AppIconCache((names) =>
  invokeCommand('get_app_icons', { names }, { timeout: ICON_CALL_TIMEOUT_MS, schema: appIconsSchema }),
);

export interface AppIconProps {
  name: string;
  size?: number;
  /** For tests and the gallery: another cache. */
  cache?: AppIconCache;
}

export function AppIcon({ name, size = 16, cache = appIconCache }: AppIconProps) {
  const [entry, setEntry] = useState<IconEntry>(() => cache.get(name));
  useEffect(() => {
    setEntry(cache.get(name));
    return cache.subscribe(name, () => setEntry(cache.get(name)));
  }, [cache, name]);
  const box = { width: size, height: size, fontSize: Math.max(9, Math.round(size * 0.62)) };
  if (typeof entry === 'string') {
    return <img className="dm-app-icon" src={entry} alt="" draggable={false} style={box} />;
  }
  if (entry === NO_ICON) {
    return (
      <span className="dm-app-icon-fallback" aria-hidden="true" style={box}>
        {Array.from(name)[0]?.toUpperCase() ?? ''}
      </span>
    );
  }
  return (
    <span className="dm-app-icon-loading" aria-hidden="true" style={box}>
      <LoadingOutlined spin />
    </span>
  );
}
