// The shell's navigation function for the pages (does nothing outside the shell).
import { createContext, useContext } from 'react';
import type { PageKey } from './nav';

export const NavigateContext = createContext<(key: PageKey) => void>(() => {});

export function useNavigate(): (key: PageKey) => void {
  return useContext(NavigateContext);
}
