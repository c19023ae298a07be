// Reports the OS light/dark setting to the program (it drives the appearance triggers and
// profile switching). The source is the page's prefers-color-scheme, which follows the OS in
// a browser window; the theme the front end gave its own window never feeds back into it.
import { useEffect } from 'react';
import { invokeCommand } from '../state/ipc';

const QUERY = '(prefers-color-scheme: dark)';

export function useSystemAppearance(): void {
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const list = window.matchMedia(QUERY);
    invokeCommand('system_appearance_changed', { dark: list.matches }).catch(() => {});
    const onChange = (e: MediaQueryListEvent) => {
      // A failed send is left to the window's report of unhandled rejections.
      void invokeCommand('system_appearance_changed', { dark: e.matches });
    };
    list.addEventListener('change', onChange);
    return () => list.removeEventListener('change', onChange);
  }, []);
}
