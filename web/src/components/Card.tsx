// The section card with its labelled rows, and the tint colour picker.
import { useState, type ReactNode } from 'react';
import { ColorPicker, Tooltip } from 'antd';
import type { Rgb } from '../state/types';

export interface CardProps {
  title?: ReactNode;
  icon?: ReactNode;
  className?: string;
  children?: ReactNode;
}

/** A section: an optional heading (icon and title), then the card body with the children. */
export function Card({ title, icon, className, children }: CardProps) {
  const hasHead = (title !== undefined && title !== null && title !== '') || (icon !== undefined && icon !== null);
  return (
    <section className={className ? `dm-section ${className}` : 'dm-section'}>
      {hasHead && (
        <div className="dm-section-title">
          {icon !== undefined && icon !== null && <span className="dm-section-icon">{icon}</span>}
          {title}
        </div>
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

/** A row: label (and sub text) on the left, the controls on the right. */
export function CardRow({ label, sub, children }: CardRowProps) {
  return (
    <div className="dm-row">
      <div className="dm-row-label">
        {label}
        {sub !== undefined && sub !== null && sub !== '' && <span className="dm-row-sub">{sub}</span>}
      </div>
      <div className="dm-row-control">{children}</div>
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

function sameColor(a: Rgb, b: Rgb): boolean {
  return a[0] === b[0] && a[1] === b[1] && a[2] === b[2];
}

export interface ColorSwatchesProps {
  value?: Rgb;
  onChange?: (color: Rgb) => void;
}

const TOOLTIP_DELAY_S = 0.5;

/** Five preset swatches and a free colour picker (which reports a pick when it is complete). */
export function ColorSwatches({ value = [0, 0, 0], onChange }: ColorSwatchesProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const isPreset = presetSwatchColors.some((c) => sameColor(c, value));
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
              aria-label={text}
              aria-pressed={selected}
              onClick={() => onChange?.([c[0], c[1], c[2]])}
            />
          </Tooltip>
        );
      })}
      <Tooltip title={isPreset ? undefined : rgbText(value)} mouseEnterDelay={TOOLTIP_DELAY_S}>
        <span className="dm-swatch-picker">
          <ColorPicker
            size="small"
            disabledAlpha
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
