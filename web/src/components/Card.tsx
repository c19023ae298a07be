// The section card with its labelled rows, and the tint colour picker.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { ColorPicker, Tooltip } from 'antd';
import { useTranslation } from 'react-i18next';
import { useKeyboardInside } from './keyboardInside';
import type { Rgb } from '../state/types';

export interface CardProps {
  title?: ReactNode;
  icon?: ReactNode;
  className?: string;
  children?: ReactNode;
}

/**
 * A section: an optional heading (icon and title; a heading one level below the page's title),
 * then the card body with the children. The icon is decoration: the title names the section.
 */
export function Card({ title, icon, className, children }: CardProps) {
  const hasHead = (title !== undefined && title !== null && title !== '') || (icon !== undefined && icon !== null);
  return (
    <section className={className ? `dm-section ${className}` : 'dm-section'}>
      {hasHead && (
        <h2 className="dm-section-title">
          {icon !== undefined && icon !== null && (
            <span className="dm-section-icon" aria-hidden="true">
              {icon}
            </span>
          )}
          {title}
        </h2>
      )}
      <div className="dm-card">{children}</div>
    </section>
  );
}

export interface CardRowProps {
  label?: ReactNode;
  sub?: ReactNode;
  children?: ReactNode;
}

/** A row: label (and sub text) on the left, the controls on the right, described by the sub text. */
export function CardRow({ label, sub, children }: CardRowProps) {
  const subId = useId();
  const hasSub = sub !== undefined && sub !== null && sub !== '';
  return (
    <div className="dm-row">
      <div className="dm-row-label">
        {label}
        {hasSub && (
          <span className="dm-row-sub" id={subId}>
            {sub}
          </span>
        )}
      </div>
      <RowControl describedBy={hasSub ? subId : undefined}>{children}</RowControl>
    </div>
  );
}

// The controls a row's description is read with. A control's own parts (the choices of a
// segmented control, the input inside a select) go with the control as a whole.
const CONTROL = 'button, input, select, textarea, [role="switch"], [role="slider"], [role="combobox"], [role="radiogroup"], [role="spinbutton"]';

/**
 * A row's controls [`dm-row-control`]; with `describedBy` (the id of the row's description),
 * every control inside, also one that appears later, is described by it.
 */
export function RowControl({ describedBy, children }: { describedBy?: string; children?: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const root = box.current;
    if (!root || !describedBy) return;
    const describe = () => {
      for (const el of root.querySelectorAll(CONTROL)) {
        const whole = el.parentElement?.closest(CONTROL);
        if (whole && root.contains(whole)) continue;
        const ids = (el.getAttribute('aria-describedby') ?? '').split(/\s+/).filter(Boolean);
        if (!ids.includes(describedBy)) el.setAttribute('aria-describedby', [...ids, describedBy].join(' '));
      }
    };
    describe();
    const observer = new MutationObserver(describe);
    observer.observe(root, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [describedBy]);
  return (
    <div className="dm-row-control" ref={box}>
      {children}
    </div>
  );
}

export const presetSwatchColors: readonly Rgb[] = [
  [0, 0, 0],
  [12, 20, 40],
  [40, 24, 8],
  [8, 32, 24],
  [32, 8, 32],
];

/** "rgb(r,g,b)". */
export function rgbText(c: Rgb): string {
  return `rgb(${c[0]},${c[1]},${c[2]})`;
}

/** "#rrggbb", the form the colour picker's hex field shows a colour in. */
export function hexText(c: Rgb): string {
  return `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}

function sameColor(a: Rgb, b: Rgb): boolean {
  return a[0] === b[0] && a[1] === b[1] && a[2] === b[2];
}

export interface ColorSwatchesProps {
  value?: Rgb;
  onChange?: (color: Rgb) => void;
}

const TOOLTIP_DELAY_S = 0.5;

// The fields of the free picker's panel that the kit leaves without a name, and their names.
const PANEL_FIELDS: ReadonlyArray<readonly [string, string]> = [
  ['.ant-color-picker-slider-container [role="slider"]', 'appearance.customColor.hue'],
  ['.ant-color-picker-hex-input input', 'appearance.customColor.hex'],
];

/**
 * The free picker's panel as a dialog: named, its fields named, the focus inside it while it is
 * open (Tab and Shift+Tab go round its fields), Escape closing it back to its button.
 */
function PickerPanel({ name, open, box, children, onClose }: { name: string; open: boolean; box: RefObject<HTMLDivElement | null>; children: ReactNode; onClose(): void }) {
  const { t } = useTranslation();
  useKeyboardInside(open, () => box.current);
  useLayoutEffect(() => {
    const root = box.current;
    if (!root) return;
    const label = () => {
      for (const [selector, key] of PANEL_FIELDS) {
        const text = t(key);
        for (const el of root.querySelectorAll(selector)) if (el.getAttribute('aria-label') !== text) el.setAttribute('aria-label', text);
      }
    };
    label();
    const observer = new MutationObserver(label);
    observer.observe(root, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [t, box]);
  return (
    <div
      ref={box}
      role="dialog"
      aria-label={name}
      className="dm-color-panel"
      onKeyDown={(e) => {
        if (e.key !== 'Escape') return;
        // The panel takes this Escape: the drawer around the picker stays open.
        e.stopPropagation();
        e.preventDefault();
        onClose();
      }}
    >
      {children}
    </div>
  );
}

/**
 * Five preset swatches and a free colour picker (which reports a pick when it is complete). The
 * picker is a button named with its colour; Enter or Space opens its panel, whose hex field
 * then has the focus.
 */
export function ColorSwatches({ value = [0, 0, 0], onChange }: ColorSwatchesProps) {
  const { t } = useTranslation();
  const [draft, setDraft] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const picker = useRef<HTMLSpanElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const isPreset = presetSwatchColors.some((c) => sameColor(c, value));
  const name = t('appearance.customColor');

  // Once open, the focus goes to the panel's hex field (the panel may show a frame or two after
  // the choice).
  useEffect(() => {
    if (!open) return;
    let frame = 0;
    let tries = 0;
    const focusField = () => {
      const field = panel.current?.querySelector<HTMLInputElement>('.ant-color-picker-hex-input input');
      if (field && field.getClientRects().length > 0) {
        field.focus();
        field.select();
        return;
      }
      if (++tries < 60) frame = requestAnimationFrame(focusField);
    };
    focusField();
    return () => cancelAnimationFrame(frame);
  }, [open]);

  const close = () => {
    setOpen(false);
    picker.current?.querySelector<HTMLElement>('[role="button"]')?.focus();
  };
  // The kit's trigger takes these as attributes of its element.
  const triggerProps = {
    role: 'button',
    tabIndex: 0,
    'aria-label': `${name} ${hexText(value)}`,
    'aria-haspopup': 'dialog',
    'aria-expanded': open,
    onKeyDown: (e: KeyboardEvent<HTMLDivElement>) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      setOpen(true);
    },
  };
  return (
    <div className="dm-swatch-row">
      {presetSwatchColors.map((c) => {
        const text = rgbText(c);
        const selected = sameColor(c, value);
        return (
          <Tooltip key={text} title={text} mouseEnterDelay={TOOLTIP_DELAY_S}>
            <button
              type="button"
              className={selected ? 'dm-swatch selected' : 'dm-swatch'}
              style={{ background: text }}
              aria-label={hexText(c)}
              aria-pressed={selected}
              onClick={() => onChange?.([c[0], c[1], c[2]])}
            />
          </Tooltip>
        );
      })}
      <Tooltip title={isPreset ? undefined : rgbText(value)} mouseEnterDelay={TOOLTIP_DELAY_S}>
        <span className="dm-swatch-picker" ref={picker}>
          <ColorPicker
            {...triggerProps}
            size="small"
            disabledAlpha
            // One field for the colour: its hex text (the kit's format choice is a select that
            // reads no value).
            disabledFormat
            open={open}
            onOpenChange={setOpen}
            panelRender={(content) => (
              <PickerPanel name={name} open={open} box={panel} onClose={close}>
                {content}
              </PickerPanel>
            )}
            value={draft ?? rgbText(value)}
            onChange={(color) => setDraft(color.toRgbString())}
            onChangeComplete={(color) => {
              // Reported once per pick, not for every colour a drag passes through.
              setDraft(null);
              const { r, g, b } = color.toRgb();
              onChange?.([Math.round(r), Math.round(g), Math.round(b)]);
            }}
          />
        </span>
      </Tooltip>
    </div>
  );
}
