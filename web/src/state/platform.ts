// Platform flags from the web view's user agent, and the key names the pages print.
export interface Platform {
  isMac: boolean;
  isWindows: boolean;
  modKey: string;
  shiftKey: string;
  altKey: string;
  ctrlKey: string;
}

export function platformFor(userAgent: string): Platform {
  const isMac = userAgent.includes('Mac');
  return {
    isMac,
    isWindows: !isMac,
    modKey: isMac ? '⌘' : 'Ctrl',
    shiftKey: isMac ? '⇧' : 'Shift',
    altKey: isMac ? '⌥' : 'Alt',
    ctrlKey: isMac ? '⌃' : 'Ctrl',
  };
}

const current = platformFor(typeof navigator === 'undefined' ? '' : navigator.userAgent);

/** The flags of this web view (they never change during a run). */
export function usePlatform(): Platform {
  return current;
}
