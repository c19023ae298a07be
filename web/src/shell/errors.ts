// Every uncaught script error and unhandled rejection of the window goes to the program's
// error log and, cut short, to the analytics.
import { invoke } from '../state/ipc';
import { trackAnalyticsEvent } from '../state/analytics';

export const ERROR_MESSAGE_LIMIT = 500;

function textOf(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

export function windowErrorText(event: { message?: string; error?: unknown }): string {
  if (event.message) return event.message;
  return textOf(event.error !== undefined && event.error !== null ? event.error : event);
}

export function rejectionText(reason: unknown): string {
  if (reason instanceof Error) return reason.stack || reason.message;
  return textOf(reason);
}

export function reportError(kind: 'window_error' | 'unhandled_rejection', text: string): void {
  const tag = kind === 'window_error' ? '[window.onerror] ' : '[unhandledrejection] ';
  invoke('write_frontend_error_command', { error: tag + text }).catch(() => {});
  trackAnalyticsEvent('error', { type: kind, message: text.slice(0, ERROR_MESSAGE_LIMIT) });
}

/** Registers the window's handlers for the whole run; the returned function removes them. */
export function installErrorReporting(target: Window = window): () => void {
  const onError = (e: ErrorEvent) => reportError('window_error', windowErrorText(e));
  const onRejection = (e: PromiseRejectionEvent) => reportError('unhandled_rejection', rejectionText(e.reason));
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
