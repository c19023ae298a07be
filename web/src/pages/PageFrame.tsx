// The frame every page shares: title, note, then the scrolling body.
import type { ReactNode } from 'react';

export function PageFrame({ title, note, children }: { title: ReactNode; note?: ReactNode; children?: ReactNode }) {
  return (
    <div className="dm-page">
      <h1 className="dm-page-title">{title}</h1>
      {note !== undefined && <div className="dm-page-note">{note}</div>}
      <div className="dm-page-scroll">{children}</div>
    </div>
  );
}
