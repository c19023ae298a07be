// Keeps Tab and Shift+Tab inside an open side panel drawn without a backdrop. The kit's focus
// lock brings back a focus that lands on the page behind, but not one that leaves the document
// (Tab on the panel's last control, the panel being the last thing in the document): here Tab on
// the last control goes to the first, and Shift+Tab on the first to the last.
import { useEffect, useRef } from 'react';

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
      const stops = tabStopsOf(box);
      if (stops.length === 0) return;
      const first = stops[0];
      const last = stops[stops.length - 1];
      const wrap = e.shiftKey ? at === first || at === box : at === last;
      if (!wrap) return;
      e.preventDefault();
      (e.shiftKey ? last : first).focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);
}
