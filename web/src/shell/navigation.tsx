// The shell's navigation function for the pages (does nothing outside the shell), and the
// request of a page choice that the new page's title take the focus.
import { createContext, useContext } from 'react';
import type { PageKey } from './nav';

export const NavigateContext = createContext<(key: PageKey) => void>(() => {});

export function useNavigate(): (key: PageKey) => void {
  return useContext(NavigateContext);
}

/**
 * `take()` is true once after each page choice: the title of the page then shown takes the
 * focus, so that a screen reader announces the page (outside the shell it is never true).
 */
export const PageFocusContext = createContext<{ take(): boolean }>({ take: () => false });
