// A control that disappears or becomes disabled while it has the focus (a button replaced by a
// mark, a move button at the list's end) would leave the focus to the document, and the next
// Tab would start again at the top of the window. This keeps it nearby: after each render of
// the component that draws the controls, a focused control of `root` that can no longer take
// the focus hands it to the control `replacement` names.
import { useEffect, useLayoutEffect, useRef } from 'react';
import { canTakeFocus } from './keyboardInside';

/** The control that had the focus, with its list row [`dm-row`] and its action [`data-action`]. */
export interface LostFocus {
  element: HTMLElement;
  /** The row it was in (the same element while the row stays, also when it moves). */
  row: HTMLElement | null;
  action: string | null;
}

export function useFocusKeeper(root: () => HTMLElement | null, replacement: (lost: LostFocus) => HTMLElement | null | undefined): void {
  const latest = useRef({ root, replacement });
  latest.current = { root, replacement };
  const focused = useRef<LostFocus | null>(null);

  useEffect(() => {
    const onIn = (e: FocusEvent) => {
      const box = latest.current.root();
      const el = e.target;
      if (!box || !(el instanceof HTMLElement) || !box.contains(el)) {
        focused.current = null;
        return;
      }
      focused.current = {
        element: el,
        row: el.closest<HTMLElement>('.dm-row'),
        action: el.closest<HTMLElement>('[data-action]')?.dataset.action ?? null,
      };
    };
    // The user taking the focus away (a click on an empty place) is not a loss: a control that
    // could still take the focus when its focus went is forgotten.
    const onOut = (e: FocusEvent) => {
      const el = e.target;
      if (e.relatedTarget || !(el instanceof HTMLElement) || focused.current?.element !== el) return;
      window.setTimeout(() => {
        if (focused.current?.element === el && canTakeFocus(el) && document.activeElement !== el) focused.current = null;
      }, 0);
    };
    document.addEventListener('focusin', onIn);
    document.addEventListener('focusout', onOut);
    return () => {
      document.removeEventListener('focusin', onIn);
      document.removeEventListener('focusout', onOut);
    };
  }, []);

  useLayoutEffect(() => {
    const lost = focused.current;
    if (!lost || canTakeFocus(lost.element)) return;
    const at = document.activeElement;
    if (at && at !== document.body && at !== lost.element) return;
    const next = latest.current.replacement(lost);
    if (canTakeFocus(next)) next.focus({ preventScroll: true });
  });
}
