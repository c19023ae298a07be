// The component gallery: every shared component and the stylesheet's page pieces in one
// window-sized page, in the theme and language of the address (?theme=dark&lang=zh-CN).
// Icons come from a scripted cache: drawn images, a name that never answers (spinner) and a
// name the loader gives up on (letter).
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { Button, Input, Radio, Select, Slider, Switch } from 'antd';
import {
  AppstoreOutlined,
  BulbOutlined,
  CalendarOutlined,
  CodeOutlined,
  DesktopOutlined,
  PoweroffOutlined,
  RocketOutlined,
  SettingOutlined,
  ThunderboltOutlined,
} from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import '../styles/app.css';
import { changeInterfaceLanguage, i18n } from '../i18n';
import { MemoryTransport, setTransport } from '../state/ipc';
import { Root } from '../Root';
import { useUiThemeStore } from '../theme';
import { Card, CardRow, ColorSwatches } from '../components/Card';
import { ThemeTag } from '../components/ThemeTag';
import { AppIcon, AppIconCache } from '../components/AppIcon';
import type { Rgb } from '../state/types';

const params = new URLSearchParams(location.search);
const themeKey = params.get('theme') ?? 'apple';
const lang = params.get('lang') ?? 'en';

// No program behind the gallery: window and log commands are taken and dropped.
setTransport(new MemoryTransport({ 'plugin:window|set_title': null, 'plugin:window|set_theme': null, 'plugin:log|log': null }));

function drawIcon(hue: number, letter: string): string {
  const c = document.createElement('canvas');
  c.width = c.height = 32;
  const g = c.getContext('2d');
  if (!g) return '';
  g.fillStyle = `hsl(${hue} 70% 45%)`;
  g.beginPath();
  g.roundRect(0, 0, 32, 32, 7);
  g.fill();
  g.fillStyle = '#fff';
  g.font = 'bold 18px sans-serif';
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  g.fillText(letter, 16, 17);
  return c.toDataURL('image/png');
}

const ICONS: Record<string, string | null> = {
  'code.exe': drawIcon(210, 'C'),
  'firefox.exe': drawIcon(24, 'F'),
  'slack.exe': drawIcon(290, 'S'),
  'legacy-tool.exe': null,
};
// Answers at once (a null entry is given up after its retry); the second cache never answers,
// so its names keep their spinner.
const galleryIcons = new AppIconCache(async (names) => Object.fromEntries(names.map((n) => [n, ICONS[n] ?? null])));
const silentIcons = new AppIconCache(() => new Promise(() => {}));

function settled(): boolean {
  return ['code.exe', 'firefox.exe', 'slack.exe', 'legacy-tool.exe'].every((n) => galleryIcons.get(n) !== undefined);
}

function Gallery() {
  const { t } = useTranslation();
  const [color, setColor] = useState<Rgb>([12, 20, 40]);
  const [custom, setCustom] = useState<Rgb>([13, 20, 40]);
  const [enabled, setEnabled] = useState(true);

  useEffect(() => {
    performance.mark('gallery-first-render');
    const id = setInterval(() => {
      if (!settled()) return;
      clearInterval(id);
      document.body.dataset.galleryReady = '1';
    }, 20);
    return () => clearInterval(id);
  }, []);

  return (
    <div className="dm-shell">
      <aside className="dm-sidebar">
        <div className="dm-sidebar-brand">
          <img className="dm-sidebar-logo" src="/icon-192x192.png" alt="" />
          <div className="dm-sidebar-brand-text">
            <span className="dm-sidebar-name">{t('app.name')}</span>
            <span className="dm-sidebar-tagline">{t('app.tagline')}</span>
          </div>
        </div>
        <nav className="dm-sidebar-nav">
          <div className="dm-nav-group">
            <div className="dm-nav-group-label">{t('nav.group.start')}</div>
            <button type="button" className="dm-nav-item">
              <RocketOutlined /> {t('nav.guide')}
            </button>
          </div>
          <div className="dm-nav-group">
            <div className="dm-nav-group-label">{t('nav.group.prefs')}</div>
            <button type="button" className="dm-nav-item active">
              <SettingOutlined /> {t('nav.general')}
            </button>
            <button type="button" className="dm-nav-item">
              <BulbOutlined /> {t('nav.appearance')}
            </button>
            <button type="button" className="dm-nav-item">
              <ThunderboltOutlined /> {t('nav.automation')}
            </button>
          </div>
          <div className="dm-nav-group">
            <div className="dm-nav-group-label">{t('nav.group.rules')}</div>
            <button type="button" className="dm-nav-item">
              <AppstoreOutlined /> {t('nav.profiles')}
            </button>
            <button type="button" className="dm-nav-item">
              <DesktopOutlined /> {t('nav.displays')}
            </button>
          </div>
        </nav>
        <div className="dm-sidebar-footer">
          <span className="dm-sidebar-toggle-status">
            <span className={`dm-status-dot ${enabled ? 'on' : 'off'}`} />
            <span className="dm-sidebar-toggle-label">{enabled ? t('header.running') : t('header.off')}</span>
          </span>
          <Switch size="small" checked={enabled} onChange={setEnabled} aria-label={t('header.enable')} />
        </div>
      </aside>
      <main className="dm-content">
        <div className="dm-force-break-banner">
          <span className="dm-force-break-text">{t('restBreak.banner.text')}</span>
          <Button size="small">{t('restBreak.banner.skip')}</Button>
        </div>
        <div className="dm-content-inner">
          <div className="dm-page">
            <div className="dm-page-title">{t('general.title')}</div>
            <div className="dm-page-note">{t('general.desc')}</div>
            <div className="dm-toolbar">
              <Input.Search placeholder={t('rules.search')} style={{ width: 220 }} />
              <Button type="primary">{t('rules.add')}</Button>
            </div>
            <div className="dm-page-scroll">
              <Card title={t('general.section.system')} icon={<PoweroffOutlined style={{ fontSize: 14 }} />}>
                <CardRow label={t('general.autostart')} sub={t('general.autostart.desc')}>
                  <Switch size="small" defaultChecked />
                </CardRow>
                <CardRow label={t('general.language')} sub={t('general.language.desc')}>
                  <Select size="small" style={{ width: 140 }} value={lang} options={[{ value: lang, label: lang }]} />
                </CardRow>
                <CardRow label={t('appearance.color')} sub={t('appearance.color.desc')}>
                  <ColorSwatches value={color} onChange={setColor} />
                </CardRow>
                <CardRow label={t('appearance.customColor')}>
                  <ColorSwatches value={custom} onChange={setCustom} />
                </CardRow>
              </Card>

              <Card title={t('nav.rules')} icon={<AppstoreOutlined style={{ fontSize: 14 }} />}>
                {['code.exe', 'firefox.exe', 'slack.exe', 'legacy-tool.exe', 'pending.exe'].map((name, i) => (
                  <CardRow
                    key={name}
                    label={
                      <span className="dm-rule-name">
                        <AppIcon name={name} cache={name === 'pending.exe' ? silentIcons : galleryIcons} size={i === 0 ? 24 : 16} />
                        <span className="dm-mono">{name}</span>
                      </span>
                    }
                  >
                    <ThemeTag tone={i % 3 === 0 ? 'primary' : i % 3 === 1 ? 'success' : 'warning'}>
                      {i % 2 === 0 ? t('rules.type.dimExempt') : t('rules.type.pause')}
                    </ThemeTag>
                  </CardRow>
                ))}
              </Card>

              <Card title={t('appearance.title')} icon={<BulbOutlined style={{ fontSize: 14 }} />}>
                <div className="dm-card-pad">
                  <div className="dm-field-slider">
                    <Slider defaultValue={40} />
                    <span className="dm-list-meta">40%</span>
                  </div>
                  <div className="dm-form-group">{t('appearance.focusMode')}</div>
                  <Radio.Group defaultValue="single">
                    <div className="dm-radio-stack">
                      <Radio value="single">
                        <span className="dm-radio-label">{t('appearance.focusMode.single')}</span>
                      </Radio>
                      <Radio value="whole">
                        <span className="dm-radio-label">{t('appearance.focusMode.wholeApp')}</span>
                      </Radio>
                    </div>
                  </Radio.Group>
                  <div className="dm-field-sub">
                    <span className="dm-kbd">Ctrl+Alt+Super+H</span> <span className="dm-list-meta">{t('hotkeys.mod.super.win')}</span>
                  </div>
                </div>
              </Card>

              <Card title={t('nav.displays')} icon={<DesktopOutlined style={{ fontSize: 14 }} />}>
                <div className="dm-display-head">
                  <span className="dm-display-name">{'\\\\.\\DISPLAY1'}</span>
                  <ThemeTag>{t('displays.primary')}</ThemeTag>
                </div>
                <CardRow label={t('displays.enableDim')} sub={t('displays.enableDim.desc')}>
                  <Switch size="small" defaultChecked />
                </CardRow>
                <div className="dm-footer-actions">
                  <Button size="small">{t('displays.reset')}</Button>
                </div>
              </Card>

              <Card title={t('nav.automation')} icon={<CalendarOutlined style={{ fontSize: 14 }} />}>
                <div className="dm-empty">
                  <div className="dm-empty-icon">
                    <CalendarOutlined style={{ fontSize: 20 }} />
                  </div>
                  <div className="dm-empty-title">{t('automation.empty.title')}</div>
                  <div className="dm-empty-desc">{t('automation.empty.desc')}</div>
                  <div className="dm-empty-actions">
                    <div className="dm-template-grid">
                      <button type="button" className="dm-template-card">
                        <span className="dm-template-icon">
                          <ThunderboltOutlined />
                        </span>
                        <span className="dm-template-title">{t('automation.template.restPlan.title')}</span>
                        <span className="dm-template-desc">{t('automation.template.restPlan.desc')}</span>
                      </button>
                      <button type="button" className="dm-template-card" disabled>
                        <span className="dm-template-icon">
                          <SettingOutlined />
                        </span>
                        <span className="dm-template-title">{t('automation.template.custom.title')}</span>
                        <span className="dm-template-desc">{t('automation.template.custom.desc')}</span>
                      </button>
                    </div>
                  </div>
                </div>
              </Card>

              <Card title={t('about.automation.title')} icon={<CodeOutlined style={{ fontSize: 14 }} />}>
                <div className="dm-card-pad">
                  <div className="dm-automation-cards">
                    {(['cli', 'url'] as const).map((kind) => (
                      <div key={kind} className="dm-code-card">
                        <div className="dm-code-card-head">
                          <CodeOutlined /> {t(`about.automation.${kind}Label`)}
                        </div>
                        <div className="dm-code-card-body">
                          {t(`about.automation.${kind}Cmds`)
                            .split('\n')
                            .map((line) => (
                              <button key={line} type="button" className="dm-code-line">
                                <code>{line}</code>
                                <span className="dm-code-copy">⧉</span>
                              </button>
                            ))}
                        </div>
                      </div>
                    ))}
                  </div>
                  <div className="dm-pre-line dm-list-meta">{t('updater.askUpdateContent', { version: '1.0.2', notes: '<b>Fixes</b>\n- faster' })}</div>
                </div>
              </Card>
            </div>
          </div>
        </div>
      </main>
    </div>
  );
}

useUiThemeStore.getState().loadFromSettings({ theme: themeKey });
void changeInterfaceLanguage(lang).then(() => {
  const root = document.getElementById('root');
  if (!root) return;
  document.body.dataset.galleryLang = i18n.language;
  createRoot(root).render(
    <Root>
      <Gallery />
    </Root>,
  );
});
