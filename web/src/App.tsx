// The settings application: the start hooks, the shared state, and the shell with its sidebar,
// the current page and the forced-break banner.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { App as KitApp, Button, Switch } from 'antd';
import {
  AppstoreOutlined,
  BgColorsOutlined,
  DesktopOutlined,
  InfoCircleOutlined,
  MacCommandOutlined,
  RocketOutlined,
  SafetyOutlined,
  SettingOutlined,
  ThunderboltOutlined,
} from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import { AppStateProvider, useAppState } from './state/AppState';
import { errorText, invoke, invokeCommand, onReconnect } from './state/ipc';
import { useAnalytics } from './state/analytics';
import { useAnalyticsSwitch, useConfigStore } from './state/stores';
import { changeInterfaceLanguage } from './i18n';
import { onThemeSaveError, themeSavePending, useSystemAppearance, useUiThemeStore } from './theme';
import { NAV_GROUPS, activePageStorage, statusOf, type PageKey } from './shell/nav';
import { NavigateContext, PageFocusContext } from './shell/navigation';
import { needsOnboarding, openSettingsDecision } from './shell/startup';
import { useBreakNotifications, useEngineCommand, useTrayEvents } from './shell/hooks';
import { UpdateDialogs } from './components/UpdateDialogs';
import { PageBoundary } from './shell/PageBoundary';

const PAGE_MODULES: Record<PageKey, () => Promise<{ default: ComponentType }>> = {
  guide: () => import('./pages/GuidePage'),
  general: () => import('./pages/GeneralPage'),
  appearance: () => import('./pages/AppearancePage'),
  hotkeys: () => import('./pages/HotkeysPage'),
  automation: () => import('./pages/AutomationPage'),
  profiles: () => import('./pages/ProfilesPage'),
  displays: () => import('./pages/DisplaysPage'),
  rules: () => import('./pages/RulesPage'),
  about: () => import('./pages/AboutPage'),
};

// Each page is loaded on its first visit; the page the window opens on starts loading with
// this module, beside the first render, not after it.
const INITIAL_PAGE = activePageStorage.read();
const initialPageModule = PAGE_MODULES[INITIAL_PAGE]();
// A failed load is shown by the page area's boundary when the page is drawn.
initialPageModule.catch(() => {});
const PAGES = Object.fromEntries(
  (Object.keys(PAGE_MODULES) as PageKey[]).map((key) => [
    key,
    lazy(key === INITIAL_PAGE ? () => initialPageModule : PAGE_MODULES[key]),
  ]),
) as unknown as Record<PageKey, ComponentType>;

/** Loads a page's code anew: a lazy page that failed to load keeps its failure. */
function reloadPage(key: PageKey): void {
  PAGES[key] = lazy(PAGE_MODULES[key]);
}

// Decoration beside the entry's name, hidden from assistive technology.
const ICON_STYLE = { fontSize: 16 };
const NAV_ICONS: Record<PageKey, ReactNode> = {
  guide: <RocketOutlined style={ICON_STYLE} aria-hidden />,
  general: <SettingOutlined style={ICON_STYLE} aria-hidden />,
  appearance: <BgColorsOutlined style={ICON_STYLE} aria-hidden />,
  hotkeys: <MacCommandOutlined style={ICON_STYLE} aria-hidden />,
  automation: <ThunderboltOutlined style={ICON_STYLE} aria-hidden />,
  profiles: <AppstoreOutlined style={ICON_STYLE} aria-hidden />,
  displays: <DesktopOutlined style={ICON_STYLE} aria-hidden />,
  rules: <SafetyOutlined style={ICON_STYLE} aria-hidden />,
  about: <InfoCircleOutlined style={ICON_STYLE} aria-hidden />,
};

// Taken at most once per run, whatever later renders or remounts do.
let startDecisionTaken = false;

/** For tests: a new run. */
export function resetStartDecisionForTests(): void {
  startDecisionTaken = false;
}

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function StatusSwitch() {
  const { t } = useTranslation();
  const { state } = useAppState();
  const send = useEngineCommand();
  const [busy, setBusy] = useState(false);
  const status = statusOf(state);
  const onChange = async (v: boolean) => {
    setBusy(true);
    try {
      await send('set_enabled', { enabled: v });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="dm-sidebar-footer">
      <span className="dm-sidebar-toggle-status">
        <span className={`dm-status-dot ${status.dot}`} />
        <span className="dm-sidebar-toggle-label">{t(status.key)}</span>
      </span>
      <Switch
        size="small"
        aria-label={t('header.enable')}
        checked={state?.enabled ?? false}
        loading={busy || !state}
        disabled={!state}
        onChange={(v) => void onChange(v)}
      />
    </div>
  );
}

export function ForceBreakBanner() {
  const { t } = useTranslation();
  const { state } = useAppState();
  const send = useEngineCommand();
  const [busy, setBusy] = useState(false);
  if (!state?.force_break) return null;
  const skip = async () => {
    setBusy(true);
    try {
      await send('skip_force_break');
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="dm-force-break-banner" role="status">
      <span className="dm-force-break-text">{t('restBreak.banner.text')}</span>
      <Button size="small" loading={busy} onClick={() => void skip()}>
        {t('restBreak.banner.skip')}
      </Button>
    </div>
  );
}

export function Shell() {
  const { t } = useTranslation();
  const { config } = useAppState();
  const { trackPageView } = useAnalytics();
  const [active, setActive] = useState<PageKey>(() => activePageStorage.read());
  const [onboarding, setOnboarding] = useState<boolean | null>(null);
  const first = useRef(active);

  useEffect(() => {
    let alive = true;
    invokeCommand('get_accessibility_status')
      .then((answer) => alive && setOnboarding(needsOnboarding(answer, localStore())))
      .catch(() => alive && setOnboarding(false));
    trackPageView(first.current);
    return () => {
      alive = false;
    };
    // once per mount
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (startDecisionTaken) return;
    const decision = openSettingsDecision(onboarding, config);
    if (decision === 'wait') return;
    startDecisionTaken = true;
    if (decision === 'open') invoke('open_settings').catch(() => {});
  }, [onboarding, config]);

  // After a choice the shown page's title takes the focus (the choice's button keeps nothing to
  // say): a page drawn anew (or one still loading) takes the request when its title appears; the
  // page already shown (its entry chosen again) gives its title the focus at once.
  const focusRequest = useRef(false);
  const pageFocus = useMemo(
    () => ({
      take: () => {
        const wanted = focusRequest.current;
        focusRequest.current = false;
        return wanted;
      },
    }),
    [],
  );
  const contentRef = useRef<HTMLDivElement>(null);
  const activeRef = useRef(active);
  activeRef.current = active;
  const navigate = useCallback(
    (key: PageKey) => {
      const title = key === activeRef.current ? contentRef.current?.querySelector<HTMLElement>('.dm-page-title') : null;
      if (title) title.focus({ preventScroll: true });
      else focusRequest.current = true;
      activeRef.current = key;
      setActive(key);
      activePageStorage.write(key);
      trackPageView(key);
    },
    [trackPageView],
  );

  // A page that failed (to load or to render) is drawn anew, its code loaded again, by the
  // retry of the page area's boundary; another page starts with a boundary of its own.
  const [attempt, setAttempt] = useState(0);
  const retryPage = useCallback(() => {
    reloadPage(active);
    setAttempt((n) => n + 1);
  }, [active]);

  // The page is drawn again for its own reasons only (the shared state, the language), not
  // each time the shell's own state changes (the onboarding flag, the analytics switch).
  const Page = PAGES[active];
  const page = useMemo(
    () => (
      <PageBoundary key={`${active}:${attempt}`} onRetry={retryPage}>
        <Suspense fallback={null}>
          <Page />
        </Suspense>
      </PageBoundary>
    ),
    [Page, active, attempt, retryPage],
  );
  return (
    <NavigateContext.Provider value={navigate}>
      <div className="dm-shell">
        <aside className="dm-sidebar">
          <div className="dm-sidebar-brand">
            <img className="dm-sidebar-logo" src="/icon-192x192.png" alt="" />
            <div className="dm-sidebar-brand-text">
              <div className="dm-sidebar-name">{t('app.name')}</div>
              <div className="dm-sidebar-tagline">{t('app.tagline')}</div>
            </div>
          </div>
          <nav className="dm-sidebar-nav">
            {NAV_GROUPS.map(({ group, pages }) => (
              <div className="dm-nav-group" key={group}>
                <div className="dm-nav-group-label">{t(`nav.group.${group}`)}</div>
                {pages.map((key) => (
                  <button
                    type="button"
                    key={key}
                    data-page={key}
                    className={key === active ? 'dm-nav-item active' : 'dm-nav-item'}
                    aria-current={key === active ? 'page' : undefined}
                    onClick={() => navigate(key)}
                  >
                    {NAV_ICONS[key]}
                    <span>{t(`nav.${key}`)}</span>
                  </button>
                ))}
              </div>
            ))}
          </nav>
          <StatusSwitch />
        </aside>
        <main className="dm-content">
          <ForceBreakBanner />
          <div className="dm-content-inner" ref={contentRef}>
            <PageFocusContext.Provider value={pageFocus}>{page}</PageFocusContext.Provider>
          </div>
        </main>
      </div>
    </NavigateContext.Provider>
  );
}

function useStartHooks(): void {
  const { message } = KitApp.useApp();
  const toast = useRef(message);
  toast.current = message;
  useEffect(() => {
    const fail = (err: unknown) => void toast.current.error(errorText(err));
    // The first loads, and again after every gap in the connection (the switch or the
    // configuration may have changed meanwhile, or the first load failed).
    const load = () => {
      useConfigStore
        .getState()
        .load()
        .then((config) => {
          // A pick still waiting for its save is newer than the stored theme.
          if (!themeSavePending()) useUiThemeStore.getState().loadFromSettings(config.ui_theme ?? { theme: 'apple' });
          if (config.general.language) void changeInterfaceLanguage(config.general.language);
        })
        .catch(fail);
      void useAnalyticsSwitch.getState().load(fail);
    };
    load();
    const offReconnect = onReconnect(load);
    // Program icons given up before the gap (a lost connection fails their loads) are asked
    // for again. The icon code, with its answer validator, comes with the pages that show
    // icons, not with the shell's first files.
    const offIcons = onReconnect(() => {
      import('./components/AppIcon').then(({ appIconCache }) => appIconCache.retryGivenUp()).catch(() => {});
    });
    const offThemeError = onThemeSaveError(fail);
    return () => {
      offReconnect();
      offIcons();
      offThemeError();
    };
  }, []);
  useTrayEvents();
  useSystemAppearance();
  useBreakNotifications();
}

export default function App() {
  useStartHooks();
  return (
    <AppStateProvider>
      <Shell />
      <UpdateDialogs />
    </AppStateProvider>
  );
}
