// The keyboard of an open side panel drawn without a backdrop (the drawers), and of the small
// pop-ups that hold the focus while they are open (the confirmation bubbles).
//
// Tab and Shift+Tab wrap around inside: the kit's focus lock brings back a focus that lands on
// the page behind, but not one that leaves the document (Tab on the panel's last control, the
// panel being the last thing in the document): here Tab on the last control goes to the first,
// and Shift+Tab on the first (or on the panel itself) to the last.
//
// A drawer (`useDrawerKeyboard`) takes the focus into its dialog element when it opens, so that
// its role and title are read; Escape closes it from any control inside, but for a pop-up the
// user opened there (an open select's list, a time picker's panel), which takes that Escape
// itself; on close the focus goes back to the control that opened it.
import { useEffect, useLayoutEffect, useRef } from 'react';

const CANDIDATES = 'a[href], button, input, select, textarea, [tabindex]';

function shown(el: HTMLElement): boolean {
  if (el.offsetParent) return true;
  const box = el.getBoundingClientRect();
  return box.width > 0 || box.height > 0;
}

/** The elements of `root` that Tab stops at, in document order. */
export function tabStopsOf(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && shown(el),
  );
}

/** An element that can take the focus now: in the document, shown and not disabled. */
export function canTakeFocus(el: Element | null | undefined): el is HTMLElement {
  return (
    el instanceof HTMLElement &&
    el.isConnected &&
    el !== document.body &&
    !(el as HTMLButtonElement).disabled &&
    el.getAttribute('aria-disabled') !== 'true' &&
    shown(el)
  );
}

/**
 * Focuses the element `find` gives, as soon as it can take the focus: a pop-up opened again is
 * shown a frame or two after it is opened (its motion starts hidden). Gives up after `frames`
 * frames; the returned function stops trying.
 */
export function focusSoon(find: () => HTMLElement | null | undefined, frames = 20): () => void {
  let left = frames;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const attempt = () => {
    if (stopped) return;
    const el = find();
    if (el) {
      if (el.contains(document.activeElement)) return;
      el.focus({ preventScroll: true });
      if (el.contains(document.activeElement)) return;
    }
    if (--left > 0) timer = setTimeout(attempt, 16);
  };
  attempt();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

/**
 * Moves the focus for a Tab (or Shift+Tab) pressed on `at` inside `box` when it would leave the
 * box; true when it did (the key's own move is then to be prevented).
 */
export function wrapTab(box: HTMLElement, at: HTMLElement, back: boolean): boolean {
  const stops = tabStopsOf(box);
  if (stops.length === 0) return false;
  const first = stops[0];
  const last = stops[stops.length - 1];
  // The box itself or its dialog element (focused on open) comes before every stop inside.
  const before = !stops.includes(at) && at.contains(first);
  const wrap = back ? at === first || before : at === last;
  if (!wrap) return false;
  (back ? last : first).focus();
  return true;
}

/** While `open`, Tab and Shift+Tab wrap around inside the element that `root()` finds. */
export function useKeyboardInside(open: boolean, root: () => HTMLElement | null): void {
  const findRoot = useRef(root);
  findRoot.current = root;
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
      const box = findRoot.current();
      const at = document.activeElement;
      if (!box || !(at instanceof HTMLElement) || !box.contains(at)) return;
      if (wrapTab(box, at, e.shiftKey)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);
}

/**
 * Marks an element whose pop-up the user opened (a time picker while its panel shows): an
 * Escape pressed inside it is the pop-up's. A select's input says so itself with
 * aria-expanded.
 */
export const POPUP_OPEN_ATTRIBUTE = 'data-popup-open';

function popupOpenAt(el: Element): boolean {
  return el.getAttribute('aria-expanded') === 'true' || el.closest(`[${POPUP_OPEN_ATTRIBUTE}]`) !== null;
}

export interface DrawerKeyboardOptions {
  open: boolean;
  /** The open drawer's outer element. */
  root: () => HTMLElement | null;
  /** Closes the drawer (Escape). */
  onClose(): void;
  /** Where the focus goes on close when the control that opened the drawer is gone. */
  returnTo?: () => HTMLElement | null | undefined;
}

/**
 * The keyboard of a drawer: Tab kept inside, the focus on its dialog element when it opens,
 * Escape from any control inside closes it, and the focus goes back to its opener on close.
 * The drawer leaves Escape and the focus return to this hook (`keyboard={false}`, `focusable`
 * with `focusTriggerAfterClose: false`).
 */
export function useDrawerKeyboard({ open, root, onClose, returnTo }: DrawerKeyboardOptions): void {
  useKeyboardInside(open, root);
  const latest = useRef({ root, onClose, returnTo });
  latest.current = { root, onClose, returnTo };
  const opener = useRef<HTMLElement | null>(null);
  // The drawer's element while it is open (the closed drawer is no longer found by `root`).
  const openBox = useRef<HTMLElement | null>(null);

  // The opener: what has the focus when the drawer opens, before the drawer takes it.
  useLayoutEffect(() => {
    if (!open) return;
    const at = document.activeElement;
    opener.current = at instanceof HTMLElement && at !== document.body ? at : null;
  }, [open]);

  useEffect(() => {
    if (open) {
      const box = latest.current.root();
      openBox.current = box;
      // Into the dialog element itself: its role and title are read, and Tab goes on to its
      // first control. (A drawer kept in the page while closed shows its panel a moment later.)
      const dialog = box?.querySelector<HTMLElement>('[role="dialog"]');
      if (!dialog) return;
      if (!dialog.hasAttribute('tabindex')) dialog.setAttribute('tabindex', '-1');
      return focusSoon(() => dialog);
    }
    const box = openBox.current;
    if (!box) return;
    openBox.current = null;
    // Back to the opener, unless the user has put the focus somewhere else meanwhile.
    const at = document.activeElement;
    const lost = !at || at === document.body || box.contains(at) || !canTakeFocus(at);
    if (!lost) return;
    const back = canTakeFocus(opener.current) ? opener.current : latest.current.returnTo?.();
    opener.current = null;
    if (canTakeFocus(back)) back.focus();
  }, [open]);

  // Escape from inside, taken before the controls see it (the slider keeps its value tooltip
  // open while it has the focus, and that tooltip would take the kit's own Escape).
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.isComposing) return;
      const box = latest.current.root();
      const at = e.target;
      if (!box || !(at instanceof Element)) return;
      const inside = box.contains(at) || at === document.body || at === document.documentElement;
      if (!inside || popupOpenAt(at)) return;
      e.preventDefault();
      e.stopPropagation();
      latest.current.onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);
}
