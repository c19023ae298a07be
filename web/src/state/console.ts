// Copies the page's console output into the program's log (through the log plugin), and the
// prefixed logger the front end writes its own lines with.
import { FRAMEWORK, type LogLevel } from './framework';
import { invoke } from './ipc';

type Method = 'log' | 'info' | 'debug' | 'warn' | 'error';
const LEVELS: Record<Method, LogLevel> = { log: 'info', info: 'info', debug: 'info', warn: 'warn', error: 'error' };
const METHODS = Object.keys(LEVELS) as Method[];

/** The console methods as they were before the bridge (print without forwarding). */
export const rawConsole: Record<Method, (...args: unknown[]) => void> = {
  log: (...a) => console.log(...a),
  info: (...a) => console.info(...a),
  debug: (...a) => console.debug(...a),
  warn: (...a) => console.warn(...a),
  error: (...a) => console.error(...a),
};

let installed = false;
let forwarding = false;

/** One console argument as text. */
export function argText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // fall through: cycles, BigInt
  }
  return String(value);
}

/** The line a console call forwards: its arguments as text, joined by single spaces. */
export function consoleLine(args: unknown[]): string {
  return args.map(argText).join(' ');
}

/**
 * Replaces console.log/info/debug/warn/error with methods that forward "[APP] line" to the
 * log plugin (not awaited, failures ignored) and then print as before. Lines that already
 * begin with "[APP]" (the program's own records shown in the page) and empty lines are only
 * printed. Console output made while a line is being forwarded is printed, never forwarded,
 * so the transport's own messages cannot loop. A second call does nothing.
 */
export function installConsoleBridge(): void {
  if (installed) return;
  installed = true;
  for (const method of METHODS) {
    const previous = console[method].bind(console) as (...args: unknown[]) => void;
    rawConsole[method] = previous;
    console[method] = (...args: unknown[]) => {
      if (!forwarding) {
        const line = consoleLine(args);
        if (line !== '' && !line.startsWith('[APP]')) {
          forwarding = true;
          try {
            invoke(FRAMEWORK.log, { level: LEVELS[method], message: `[APP] ${line}` }).catch(() => {});
          } catch {
            // ignored: the log is best effort
          } finally {
            forwarding = false;
          }
        }
      }
      previous(...args);
    };
  }
}

/** For tests: whether the bridge is installed. */
export function consoleBridgeInstalled(): boolean {
  return installed;
}

/** The front end's own console lines, prefixed with their level. */
export const appLogger = {
  info: (...args: unknown[]) => console.info('[APP-info]', ...args),
  warn: (...args: unknown[]) => console.warn('[APP-warn]', ...args),
  log: (...args: unknown[]) => console.log('[APP-log]', ...args),
  error: (...args: unknown[]) => console.error('[APP-error]', ...args),
};
