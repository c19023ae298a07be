// The page switch the Displays page's "Manage profiles" link uses. The shell provides the
// function; outside the shell it does nothing.
import { createContext, useContext } from 'react';

export type Navigate = (pageKey: string) => void;

export const NavigateContext = createContext<Navigate>(() => {});

export function useNavigate(): Navigate {
  return useContext(NavigateContext);
}
