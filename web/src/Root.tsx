// The kit's provider with the current language's kit locale, the current theme and the style
// nonce and the element of its dialogs and pop-ups, around the kit's App container (toasts,
// confirmation dialogs) and the children.
import { useEffect, useMemo, type ReactNode } from 'react';
import { App as KitApp, ConfigProvider } from 'antd';
import { useTranslation } from 'react-i18next';
import { kitLocaleFor } from './i18n';
import { applyThemeVariables, themeConfigFor, useUiThemeStore } from './theme';
import { readCspNonce } from './csp';

const nonce = typeof document === 'undefined' ? undefined : readCspNonce();

// The kit's dialogs and pop-ups go into an element of their own at the end of the body. Put
// into the body itself, an open dialog has the kit lock the page's scrolling with a style
// element it adds without the nonce, which the policy refuses; the page never scrolls anyway
// (html and body are overflow: hidden).
let layer: HTMLElement | null = null;
function kitLayer(): HTMLElement {
  if (!layer?.isConnected) {
    layer = document.createElement('div');
    layer.className = 'dm-kit-layer';
    document.body.appendChild(layer);
  }
  return layer;
}

export function Root({ children, theme }: { children: ReactNode; theme?: string }) {
  const { i18n } = useTranslation();
  const stored = useUiThemeStore((s) => s.uiTheme.theme);
  const key = theme ?? stored;
  const config = useMemo(() => themeConfigFor(key), [key]);
  useEffect(() => applyThemeVariables(config), [config]);
  return (
    <ConfigProvider
      theme={config}
      locale={kitLocaleFor(i18n.language)}
      csp={nonce ? { nonce } : undefined}
      getPopupContainer={kitLayer}
      // No space pushed between two Chinese characters of a button ("跳过", not "跳 过").
      button={{ autoInsertSpace: false }}
    >
      <KitApp>{children}</KitApp>
    </ConfigProvider>
  );
}
