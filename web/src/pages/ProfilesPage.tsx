// Profiles: the stored-order list, templates, the edit drawer, and export/import of the
// portable configuration.
import { useId, useRef, useState, type ReactNode } from 'react';
import { App as KitApp, Button, Dropdown, Tooltip, theme } from 'antd';
import {
  AppstoreOutlined,
  ArrowDownOutlined,
  ArrowUpOutlined,
  CheckCircleOutlined,
  CopyOutlined,
  DeleteOutlined,
  DownloadOutlined,
  EditOutlined,
  PlusOutlined,
  UploadOutlined,
} from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import { Card, RowControl } from '../components/Card';
import { ConfirmButton, neighbourRowControl } from '../components/ConfirmButton';
import { useFocusKeeper, type LostFocus } from '../components/focusKeeper';
import { ThemeTag } from '../components/ThemeTag';
import { TruncatedText } from '../components/TruncatedText';
import { useAppState } from '../state/AppState';
import { errorText, invokeCommand } from '../state/ipc';
import type { Profile } from '../state/types';
import { ProfileDrawer } from './profiles/ProfileDrawer';
import { adoptImportedLook, exportConfig, importConfig, pickExportPath, pickImportPath } from './profiles/configIo';
import { configIoErrorText, profileFromForm, type ProfileFormValues } from './profiles/profileForm';
import { PageTitle } from './PageFrame';

const TIP_DELAY = 0.5;

function IconButton({ tip, label, icon, onClick, disabled, danger, action }: { tip: ReactNode; label: string; icon: ReactNode; onClick?: () => void; disabled?: boolean; danger?: boolean; action?: string }) {
  return (
    <Tooltip title={tip} mouseEnterDelay={TIP_DELAY}>
      <Button type="text" size="small" aria-label={label} icon={icon} onClick={onClick} disabled={disabled} danger={danger} data-action={action} />
    </Tooltip>
  );
}

/** A row's control by its action [`data-action`]. */
const rowControl = (row: Element | null | undefined, action: string) => row?.querySelector<HTMLElement>(`[data-action="${action}"]`) ?? null;

/**
 * Where the focus goes when the control that had it is gone or disabled: a move button disabled
 * at the list's end hands it to the other one, "Set as current" (replaced by the mark) and any
 * other control of a row that stays to the row's Edit button.
 */
function focusReplacement({ row, action }: LostFocus): HTMLElement | null {
  if (!row?.isConnected) return null;
  const other = action === 'move-up' ? rowControl(row, 'move-down') : action === 'move-down' ? rowControl(row, 'move-up') : null;
  return other && !(other as HTMLButtonElement).disabled ? other : rowControl(row, 'edit');
}

export default function ProfilesPage() {
  const { t } = useTranslation();
  const { message, modal } = KitApp.useApp();
  const { token } = theme.useToken();
  const { config, applyOp, latestConfig } = useAppState();
  const [edited, setEdited] = useState<Profile | null>(null);
  const [saving, setSaving] = useState(false);
  const [activating, setActivating] = useState<string | null>(null);
  const [templatesOpen, setTemplatesOpen] = useState(false);
  const newButton = useRef<HTMLButtonElement>(null);
  const rowsId = useId();
  const page = useRef<HTMLDivElement>(null);
  const importButton = useRef<HTMLButtonElement>(null);
  // The profile the drawer was last opened on: its row's Edit button takes the focus back when
  // the drawer closes and what opened it is gone (the New Profile menu's item).
  const lastEdited = useRef<string | null>(null);
  const openDrawer = (p: Profile) => {
    lastEdited.current = p.id;
    setEdited(p);
  };
  useFocusKeeper(() => page.current, focusReplacement);
  // The duplicate and the moves each run one call at a time: a second click while one runs (a
  // double click) does nothing, instead of making a second copy or moving past the list's end.
  const running = useRef(new Set<'duplicate' | 'move'>());
  const oneAtATime = async (kind: 'duplicate' | 'move', call: () => Promise<void>) => {
    if (running.current.has(kind)) return;
    running.current.add(kind);
    try {
      await call();
    } finally {
      running.current.delete(kind);
    }
  };

  if (!config) return null;
  const profiles = config.profiles;
  const activeId = config.active_profile_id;

  const createFrom = async (template: 'standard' | 'eye_care') => {
    const name = template === 'eye_care' ? t('profiles.template.eyeCare') : null;
    const outcome = await applyOp({ create_profile: { name, template } });
    if (outcome?.profile) {
      void message.success(t('common.success.added'));
      openDrawer(outcome.profile);
    }
  };

  const save = async (values: ProfileFormValues) => {
    if (!edited) return;
    setSaving(true);
    try {
      const outcome = await applyOp({ update_profile: { profile: profileFromForm(edited.id, values) } });
      if (outcome) {
        void message.success(t('common.success.saved'));
        setEdited(null);
      }
    } finally {
      setSaving(false);
    }
  };

  const duplicate = (id: string) =>
    oneAtATime('duplicate', async () => {
      if (await applyOp({ duplicate_profile: { id, name: null } })) void message.success(t('common.success.added'));
    });
  const remove = async (id: string) => {
    if (!(await applyOp({ delete_profile: { id } }))) return false;
    void message.success(t('common.success.deleted'));
    return true;
  };
  // A move past either end is not sent: the list it is checked against is the newest one the
  // page has, the last move's outcome included, which the drawn buttons may not show yet.
  const move = (id: string, direction: -1 | 1) =>
    void oneAtATime('move', async () => {
      const order = latestConfig()?.profiles ?? [];
      const at = order.findIndex((p) => p.id === id);
      if (at < 0 || at + direction < 0 || at + direction >= order.length) return;
      await applyOp({ move_profile: { id, direction } });
    });

  const activate = async (id: string) => {
    setActivating(id);
    try {
      await invokeCommand('set_active_profile', { profileId: id });
      void message.success(t('common.success.activated'));
    } catch (err) {
      void message.error(errorText(err));
    } finally {
      setActivating(null);
    }
  };

  const doExport = async () => {
    try {
      const path = await pickExportPath();
      if (!path) return;
      await exportConfig(path);
      void message.success(t('configIo.exported'));
    } catch (err) {
      modal.error({ title: t('configIo.exportFailedTitle'), content: configIoErrorText(t, err) });
    }
  };

  // The result's modal opens from the confirmation's OK button, which is gone when it closes.
  const backToImport = () => importButton.current?.focus({ preventScroll: true });
  const doImport = async () => {
    let path: string | null;
    try {
      path = await pickImportPath();
    } catch (err) {
      void message.error(configIoErrorText(t, err));
      return;
    }
    if (!path) return;
    const chosen = path;
    modal.confirm({
      title: t('configIo.importConfirmTitle'),
      content: t('configIo.importConfirmDesc'),
      okText: t('configIo.import'),
      cancelText: t('common.cancel'),
      onOk: async () => {
        try {
          const summary = await importConfig(chosen);
          try {
            await adoptImportedLook();
          } catch {
            // The configuration event still brings the imported sections.
          }
          modal.success({ title: t('configIo.importedTitle'), content: t('configIo.importSummary', { ...summary }), afterClose: backToImport });
        } catch (err) {
          modal.error({ title: t('configIo.importFailedTitle'), content: configIoErrorText(t, err), afterClose: backToImport });
        }
      },
    });
  };

  return (
    <div className="dm-page" ref={page}>
      <PageTitle>{t('profiles.title')}</PageTitle>
      <p className="dm-page-note">{t('profiles.desc')}</p>
      <div className="dm-toolbar">
        <div style={{ display: 'flex', gap: 8 }}>
          <Button ref={importButton} icon={<UploadOutlined aria-hidden />} onClick={doImport}>
            {t('configIo.import')}
          </Button>
          <Button icon={<DownloadOutlined aria-hidden />} onClick={doExport}>
            {t('configIo.export')}
          </Button>
        </div>
        {/* A menu button: Enter, Space or ArrowDown open the menu on its first item; Escape
            closes it back to the button. */}
        <Dropdown
          trigger={['click']}
          open={templatesOpen}
          onOpenChange={setTemplatesOpen}
          autoFocus
          // A fresh menu each time: it opens on its first item, not the one chosen last.
          destroyOnHidden
          menu={{
            items: [
              { key: 'standard', label: t('profiles.template.standard') },
              { key: 'eye_care', label: t('profiles.template.eyeCare') },
            ],
            onClick: ({ key }) => void createFrom(key as 'standard' | 'eye_care'),
            onKeyDown: (e) => {
              if (e.key !== 'Escape') return;
              // The menu takes this Escape (an open drawer beside it stays open).
              e.stopPropagation();
              setTemplatesOpen(false);
              newButton.current?.focus();
            },
          }}
        >
          <Button
            ref={newButton}
            type="primary"
            icon={<PlusOutlined aria-hidden />}
            aria-haspopup="menu"
            aria-expanded={templatesOpen}
            onKeyDown={(e) => {
              if (e.key !== 'Enter' && e.key !== ' ' && e.key !== 'ArrowDown') return;
              e.preventDefault();
              setTemplatesOpen(true);
            }}
          >
            {t('profiles.new')}
          </Button>
        </Dropdown>
      </div>
      <Card title={t('nav.profiles')} icon={<AppstoreOutlined />} className="grow">
        <div className="dm-scroll-list" data-testid="profile-list">
          {profiles.map((p, index) => {
            const current = p.id === activeId;
            const subId = `${rowsId}-${index}`;
            const menuItems = [
              { key: 'edit', label: t('common.edit') },
              { key: 'duplicate', label: t('profiles.duplicate') },
              ...(current ? [] : [{ key: 'delete', label: t('common.delete'), danger: true }]),
            ];
            return (
              <Dropdown
                key={p.id}
                trigger={['contextMenu']}
                menu={{
                  items: menuItems,
                  onClick: ({ key }) => {
                    if (key === 'edit') openDrawer(p);
                    else if (key === 'duplicate') void duplicate(p.id);
                    else if (key === 'delete') void remove(p.id);
                  },
                }}
              >
                <div className="dm-row" data-profile-id={p.id}>
                  <div className="dm-row-label dm-row-fill">
                    <span className="dm-name-line">
                      <TruncatedText text={p.name} />
                      {current && <ThemeTag tone="primary">{t('profiles.active')}</ThemeTag>}
                    </span>
                    <span className="dm-row-sub" id={subId}>
                      {t('profiles.summary', { value: p.intensity })}
                    </span>
                  </div>
                  <RowControl describedBy={subId}>
                    <IconButton action="move-up" tip={t('profiles.moveUp')} label={`${t('profiles.moveUp')} ${p.name}`} icon={<ArrowUpOutlined aria-hidden />} disabled={index === 0} onClick={() => move(p.id, -1)} />
                    <IconButton
                      action="move-down"
                      tip={t('profiles.moveDown')}
                      label={`${t('profiles.moveDown')} ${p.name}`}
                      icon={<ArrowDownOutlined aria-hidden />}
                      disabled={index === profiles.length - 1}
                      onClick={() => move(p.id, 1)}
                    />
                    {current ? (
                      <CheckCircleOutlined aria-label={t('profiles.active')} style={{ color: token.colorPrimary }} />
                    ) : (
                      <Button size="small" data-action="activate" aria-label={`${t('profiles.setActive')} ${p.name}`} loading={activating === p.id} onClick={() => activate(p.id)}>
                        {t('profiles.setActive')}
                      </Button>
                    )}
                    <IconButton action="edit" tip={t('common.edit')} label={`${t('common.edit')} ${p.name}`} icon={<EditOutlined aria-hidden />} onClick={() => openDrawer(p)} />
                    <IconButton action="duplicate" tip={t('profiles.duplicate')} label={`${t('profiles.duplicate')} ${p.name}`} icon={<CopyOutlined aria-hidden />} onClick={() => duplicate(p.id)} />
                    {current ? (
                      <IconButton action="delete" tip={t('profiles.deleteActiveHint')} label={`${t('common.delete')} ${p.name}`} icon={<DeleteOutlined aria-hidden />} disabled />
                    ) : (
                      <ConfirmButton
                        title={t('profiles.deleteConfirm')}
                        okText={t('common.delete')}
                        danger
                        cancelText={t('common.cancel')}
                        onConfirm={() => remove(p.id)}
                        afterConfirm={(button) => neighbourRowControl(button, '[data-action="delete"]')}
                      >
                        <Button type="text" size="small" danger data-action="delete" aria-label={`${t('common.delete')} ${p.name}`} icon={<DeleteOutlined aria-hidden />} />
                      </ConfirmButton>
                    )}
                  </RowControl>
                </div>
              </Dropdown>
            );
          })}
        </div>
      </Card>
      <ProfileDrawer
        profile={edited}
        saving={saving}
        onClose={() => setEdited(null)}
        onSave={save}
        returnTo={() => rowControl([...(page.current?.querySelectorAll('[data-profile-id]') ?? [])].find((row) => row.getAttribute('data-profile-id') === lastEdited.current), 'edit')}
      />
    </div>
  );
}
