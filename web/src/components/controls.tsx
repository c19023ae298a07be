// The kit's select and segmented control as a keyboard or screen-reader user meets them. A
// select says the option it shows as its value; a segmented control is one Tab stop (its
// checked choice), and the arrow keys move to the next choice and check it.
import type { KeyboardEvent, ReactNode } from 'react';
import { Segmented as KitSegmented, Select as KitSelect, type SegmentedProps, type SelectProps } from 'antd';

/** The text an option's label reads as ("" for a label that is no text). */
function labelText(label: ReactNode): string {
  return typeof label === 'string' || typeof label === 'number' ? String(label) : '';
}

/**
 * The text a single select shows for `value`: its option's label, or the value itself when no
 * option has it (the kit then shows the raw value too); "" when nothing is chosen.
 */
export function shownOptionText(value: unknown, options: SelectProps['options']): string {
  if (value === undefined || value === null || value === '') return '';
  const option = (options ?? []).find((o) => o.value === value);
  if (!option) return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
  return labelText(option.label as ReactNode);
}

/**
 * A single select whose combobox carries the option shown as its value. The kit leaves the text
 * box of a select without search empty and draws the chosen label beside it; here the (read-only)
 * text box holds that label too, kept invisible under the kit's own.
 */
export function Select<V = string>(props: SelectProps<V>) {
  if (props.showSearch) return <KitSelect<V> {...props} />;
  const text = shownOptionText(props.value, props.options);
  return <KitSelect<V> {...props} components={{ input: <input value={text} className="ant-select-input dm-select-value" /> }} />;
}

const FORWARD = new Set(['ArrowRight', 'ArrowDown']);
const BACK = new Set(['ArrowLeft', 'ArrowUp']);

/**
 * A segmented control without a Tab stop of its own: Tab reaches its checked choice (a radio
 * button of one group), and the arrow keys move and check as in any radio group. The move goes
 * from the choice that has the focus, the one the user made last: the checked one lags behind
 * it until the page has stored the choice, and a second arrow key pressed meanwhile would
 * otherwise start from the old one (the browser's own move) and be lost, or be reported twice
 * (the kit's own move on top of the browser's).
 */
export function Segmented<V>(props: SegmentedProps<V>) {
  const onKeyDownCapture = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = FORWARD.has(e.key) ? 1 : BACK.has(e.key) ? -1 : 0;
    if (step === 0) return;
    e.stopPropagation();
    const radios = [...e.currentTarget.querySelectorAll<HTMLInputElement>('input[type="radio"]')];
    // The kit draws one radio per option, in order, disabled where the option or the control is.
    const values = (props.options ?? []).map((o) =>
      typeof o === 'object' && o !== null && 'value' in o ? (o as { value: V }).value : (o as V),
    );
    const from = radios.indexOf(document.activeElement as HTMLInputElement);
    if (from < 0 || radios.length !== values.length) return;
    e.preventDefault();
    for (let i = 1; i < values.length; i++) {
      const next = (from + step * i + values.length * i) % values.length;
      if (radios[next].disabled) continue;
      radios[next].focus();
      props.onChange?.(values[next]);
      return;
    }
  };
  return <KitSegmented<V> {...props} tabIndex={undefined} onKeyDownCapture={onKeyDownCapture} />;
}
