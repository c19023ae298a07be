// The frame every page shares: title, note, then the scrolling body.
import { useContext, useEffect, useRef, type ReactNode } from 'react';
import { PageFocusContext } from '../shell/navigation';

/** The page's title; after a page choice it takes the focus, so the new page is announced. */
export function PageTitle({ children }: { children?: ReactNode }) {
  const ref = useRef<HTMLHeadingElement>(null);
  const focus = useContext(PageFocusContext);
  useEffect(() => {
    if (focus.take()) ref.current?.focus({ preventScroll: true });
  }, [focus]);
  return (
    <h1 className="dm-page-title" tabIndex={-1} ref={ref}>
      {children}
    </h1>
  );
}

export function PageFrame({ title, note, children }: { title: ReactNode; note?: ReactNode; children?: ReactNode }) {
  return (
    <div className="dm-page">
      <PageTitle>{title}</PageTitle>
      {note !== undefined && <div className="dm-page-note">{note}</div>}
      <div className="dm-page-scroll">{children}</div>
    </div>
  );
}
