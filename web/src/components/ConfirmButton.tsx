// A button that asks first, in a small confirmation bubble, for keyboard and screen-reader
// users too: the bubble is an alert dialog named by its question; opening it puts the focus on
// its Cancel button, Tab and Shift+Tab stay inside it, and Escape or Cancel close it with the
// focus back on the button. After a confirmed action the focus goes back to the button too, or,
// when the action takes the button away (a deleted row's), to the control `afterConfirm` names.
import { cloneElement, useEffect, useId, useRef, useState, type ReactElement, type ReactNode, type Ref } from 'react';
import { Popconfirm } from 'antd';
import { canTakeFocus, focusSoon, tabStopsOf, wrapTab } from './keyboardInside';

/**
 * For a control of a list row [`dm-row`] that goes with its row: the control matching `selector`
 * in the next row, else in the row before; when that one cannot take the focus (a disabled
 * button), the nearest control before it in that row. None when the row is the list's only one.
 */
export function neighbourRowControl(control: HTMLElement | null, selector: string): HTMLElement | null {
  const row = control?.closest('.dm-row');
  const list = row?.parentElement;
  if (!row || !list) return null;
  const rows = [...list.children].filter((el) => el.classList.contains('dm-row'));
  const at = rows.indexOf(row);
  const other = rows[at + 1] ?? rows[at - 1];
  if (!(other instanceof HTMLElement)) return null;
  const same = other.querySelector<HTMLElement>(selector);
  if (canTakeFocus(same)) return same;
  const stops = tabStopsOf(other);
  const before = same ? stops.filter((el) => el.compareDocumentPosition(same) & Node.DOCUMENT_POSITION_FOLLOWING) : [];
  return before[before.length - 1] ?? stops[0] ?? null;
}

export interface ConfirmButtonProps {
  /** The question. */
  title: ReactNode;
  okText: ReactNode;
  cancelText: ReactNode;
  /** The confirming button in the danger look (deletes). */
  danger?: boolean;
  /** The confirmed action; `false` (or a promise of it) when nothing was done (a refused op). */
  onConfirm(): unknown;
  /**
   * Where the focus goes after the action was done, when the button goes with it (given the
   * button). Asked before the action runs, so a neighbour row can be named while the list still
   * has the row.
   */
  afterConfirm?: (button: HTMLElement | null) => HTMLElement | null | undefined;
  /** The button that opens the bubble. */
  children: ReactElement<{ ref?: Ref<HTMLElement> }>;
}

const CANCEL_CLASS = 'dm-confirm-cancel';

export function ConfirmButton({ title, okText, cancelText, danger, onConfirm, afterConfirm, children }: ConfirmButtonProps) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLElement | null>(null);
  const titleId = useId();
  const bubble = () => document.getElementById(titleId)?.closest<HTMLElement>('.ant-popover') ?? null;
  const wasOpen = useRef(false);

  // The bubble's box is the kit's tooltip container: it becomes an alert dialog named by the
  // question. Its buttons take the focus when it opens (the bubble may be drawn a moment after
  // it is opened the first time: then when its question is drawn).
  const prepare = (question: HTMLElement | null) => {
    const box = question?.closest<HTMLElement>('[role="tooltip"], [role="alertdialog"]');
    if (!box) return null;
    box.setAttribute('role', 'alertdialog');
    box.setAttribute('aria-labelledby', titleId);
    box.setAttribute('aria-modal', 'true');
    return box;
  };
  const cancelButton = () => bubble()?.querySelector<HTMLElement>(`.${CANCEL_CLASS}`);
  const questionRef = (el: HTMLElement | null) => {
    prepare(el);
  };

  const giveBack = () => {
    if (canTakeFocus(button.current)) button.current.focus({ preventScroll: true });
  };

  useEffect(() => {
    if (open) {
      wasOpen.current = true;
      prepare(document.getElementById(titleId));
      // (drawn at once, or a moment later the first time; shown a frame or two after opening)
      return focusSoon(cancelButton);
    }
    if (!wasOpen.current) return;
    wasOpen.current = false;
    // Closed by Cancel, a click on the button or outside: a focus left in the bubble (or
    // dropped with it) goes back to the button.
    const at = document.activeElement;
    if (!at || at === document.body || bubble()?.contains(at)) giveBack();
  }, [open]);

  // Escape and Tab inside the open bubble, before the kit's own handling.
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      const box = bubble();
      if (!box || !(e.target instanceof HTMLElement) || !box.contains(e.target)) return;
      if (e.key === 'Escape' && !e.isComposing) {
        e.preventDefault();
        e.stopPropagation();
        setOpen(false);
        giveBack();
      } else if (e.key === 'Tab' && !e.altKey && !e.ctrlKey && !e.metaKey) {
        if (wrapTab(box, e.target, e.shiftKey)) e.preventDefault();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);

  const confirm = async () => {
    const next = afterConfirm?.(button.current);
    let done: unknown = false;
    try {
      done = await onConfirm();
    } finally {
      const target = done !== false && canTakeFocus(next) ? next : null;
      if (target) target.focus({ preventScroll: true });
      else giveBack();
    }
  };

  const trigger = cloneElement(children, {
    ref: (el: HTMLElement | null) => {
      button.current = el;
    },
    'aria-haspopup': 'dialog',
    'aria-expanded': open,
  } as Record<string, unknown>);

  return (
    <Popconfirm
      open={open}
      onOpenChange={setOpen}
      title={
        <span id={titleId} ref={questionRef}>
          {title}
        </span>
      }
      okText={okText}
      okButtonProps={danger ? { danger: true } : undefined}
      cancelText={cancelText}
      cancelButtonProps={{ className: CANCEL_CLASS }}
      onConfirm={confirm}
    >
      {trigger}
    </Popconfirm>
  );
}
