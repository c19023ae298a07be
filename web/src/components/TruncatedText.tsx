// A name on one line that ends in an ellipsis when its box is too narrow for it; the whole
// name then shows as the tooltip.
import { useRef, useState } from 'react';
import { Tooltip } from 'antd';

const TIP_DELAY = 0.5;

/** Whether the element's text is cut at its edge. */
export function isCut(el: HTMLElement | null): boolean {
  return !!el && el.scrollWidth > el.clientWidth;
}

export function TruncatedText({ text, className }: { text: string; className?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <Tooltip title={text} open={open} mouseEnterDelay={TIP_DELAY} onOpenChange={(v) => setOpen(v && isCut(ref.current))}>
      <span ref={ref} className={className ? `dm-ellipsis ${className}` : 'dm-ellipsis'}>
        {text}
      </span>
    </Tooltip>
  );
}
