// Automation: the trigger list, its drawer, the rest plan and the preset restore.
import { useId, useRef, useState } from 'react';
import { App as KitApp, Button, Switch, Tooltip } from 'antd';
import { DeleteOutlined, EditOutlined, FieldTimeOutlined, PlusOutlined, ReloadOutlined, ThunderboltOutlined } from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import { Card, RowControl } from '../components/Card';
import { ConfirmButton, neighbourRowControl } from '../components/ConfirmButton';
import { useAppState } from '../state/AppState';
import { errorText, InvokeError, invokeCommand } from '../state/ipc';
import type { AutomationTrigger } from '../state/types';
import { TemplateCards, TriggerDrawer, type DrawerMode } from './automation/TriggerDrawer';
import {
  defaultRestPlanValues,
  defaultTriggerForm,
  nameToStore,
  restPlanFailureText,
  restPlanRecord,
  restPlanTriggers,
  triggerFormFrom,
  triggerFromForm,
  triggerLabel,
  triggerSummary,
  type RestPlanValues,
  type TriggerForm,
} from './automation/triggers';
import { PageTitle } from './PageFrame';

export default function AutomationPage() {
  const { t } = useTranslation();
  const { message } = KitApp.useApp();
  const { config, applyOp, refresh } = useAppState();
  const [mode, setMode] = useState<DrawerMode>('template');
  const [form, setForm] = useState<TriggerForm | null>(null);
  const [saving, setSaving] = useState(false);
  const [restPlan, setRestPlan] = useState<RestPlanValues>(defaultRestPlanValues);
  const rowsId = useId();
  // The list's add button: the focus's way back when what had it is gone.
  const newButton = useRef<HTMLButtonElement>(null);

  if (!config) return null;
  const triggers = config.triggers ?? [];
  const profiles = config.profiles;
  const firstProfileId = profiles[0]?.id ?? '';

  const openNew = () => {
    setForm(defaultTriggerForm(firstProfileId));
    setMode('template');
  };
  const chooseRestPlan = () => {
    setRestPlan(defaultRestPlanValues());
    setMode('restPlan');
  };
  const close = () => setForm(null);

  const setEnabled = (trigger: AutomationTrigger, enabled: boolean) => void applyOp({ update_trigger: { trigger: { ...trigger, enabled } } });

  const remove = async (id: string) => {
    if (!(await applyOp({ delete_trigger: { id } }))) return false;
    void message.success(t('common.success.deleted'));
    return true;
  };

  const save = async () => {
    if (!form) return;
    const stored = triggers.find((tr) => tr.id === form.id) ?? null;
    const name = nameToStore(form, stored, t);
    if (!name) {
      void message.error(t('profiles.nameRequired'));
      return;
    }
    setSaving(true);
    try {
      const trigger = triggerFromForm({ ...form, name }, stored);
      const outcome = await applyOp(stored ? { update_trigger: { trigger } } : { create_trigger: { trigger } });
      if (outcome) {
        void message.success(t('common.success.saved'));
        setForm(null);
      }
    } finally {
      setSaving(false);
    }
  };

  const createRestPlan = async () => {
    setSaving(true);
    try {
      let created = 0;
      for (const spec of restPlanTriggers(restPlan, t)) {
        const outcome = await applyOp({ create_trigger: { trigger: restPlanRecord(spec) } });
        if (!outcome) {
          void message.warning(restPlanFailureText(created, t));
          return;
        }
        created += 1;
      }
      void message.success(t('automation.restPlan.created'));
      setForm(null);
    } finally {
      setSaving(false);
    }
  };

  const restorePresets = async () => {
    try {
      await invokeCommand('apply_config_op', { op: { seed_preset_triggers: null } });
      await refresh();
      void message.success(t('automation.restorePresets.done'));
    } catch (err) {
      if (err instanceof InvokeError && err.message === 'PRESETS_ALREADY_SEEDED') void message.info(t('automation.restorePresets.already'));
      else void message.error(errorText(err));
    }
  };

  return (
    <div className="dm-page">
      <PageTitle>{t('automation.title')}</PageTitle>
      <p className="dm-page-note">{t('automation.desc')}</p>
      <div className="dm-toolbar">
        <Button ref={newButton} type="primary" icon={<PlusOutlined aria-hidden />} onClick={openNew}>
          {t('automation.new')}
        </Button>
        <ConfirmButton
          title={t('automation.restorePresets.confirm')}
          okText={t('common.confirm')}
          cancelText={t('common.cancel')}
          onConfirm={restorePresets}
        >
          <Button icon={<ReloadOutlined aria-hidden />}>{t('automation.restorePresets')}</Button>
        </ConfirmButton>
      </div>
      <Card title={t('nav.automation')} icon={<ThunderboltOutlined />} className="grow">
        <div className="dm-scroll-list" data-testid="trigger-list">
          {triggers.length === 0 ? (
            <div className="dm-empty">
              <div className="dm-empty-icon" aria-hidden="true">
                <FieldTimeOutlined />
              </div>
              <div className="dm-empty-title">{t('automation.empty.title')}</div>
              <div className="dm-empty-desc">{t('automation.empty.desc')}</div>
              <TemplateCards
                onRestPlan={() => {
                  setForm(defaultTriggerForm(firstProfileId));
                  chooseRestPlan();
                }}
                onCustom={() => {
                  setForm(defaultTriggerForm(firstProfileId));
                  setMode('form');
                }}
              />
            </div>
          ) : (
            triggers.map((trigger, index) => {
              const label = triggerLabel(trigger, t);
              const subId = `${rowsId}-${index}`;
              return (
                <div className="dm-row" key={trigger.id} data-trigger-id={trigger.id}>
                  <div className="dm-row-label dm-row-fill">
                    {label}
                    <span className="dm-row-sub" id={subId}>
                      {triggerSummary(trigger, profiles, t)}
                    </span>
                  </div>
                  <RowControl describedBy={subId}>
                    <Switch size="small" aria-label={`${t('common.enabled')} ${label}`} checked={trigger.enabled} onChange={(v) => setEnabled(trigger, v)} />
                    <Tooltip title={t('common.edit')} mouseEnterDelay={0.5}>
                      <Button
                        type="text"
                        size="small"
                        aria-label={`${t('common.edit')} ${label}`}
                        icon={<EditOutlined aria-hidden />}
                        onClick={() => {
                          setForm(triggerFormFrom(trigger, firstProfileId, t));
                          setMode('form');
                        }}
                      />
                    </Tooltip>
                    <ConfirmButton
                      title={t('automation.deleteConfirm')}
                      okText={t('common.delete')}
                      danger
                      cancelText={t('common.cancel')}
                      onConfirm={() => remove(trigger.id)}
                      afterConfirm={(button) => neighbourRowControl(button, '.dm-row-delete') ?? newButton.current}
                    >
                      <Button className="dm-row-delete" type="text" size="small" danger aria-label={`${t('common.delete')} ${label}`} icon={<DeleteOutlined aria-hidden />} />
                    </ConfirmButton>
                  </RowControl>
                </div>
              );
            })
          )}
        </div>
      </Card>
      <TriggerDrawer
        form={form}
        mode={mode}
        saving={saving}
        restPlan={restPlan}
        profiles={profiles}
        onForm={setForm}
        onRestPlan={setRestPlan}
        onMode={setMode}
        onChooseRestPlan={chooseRestPlan}
        onClose={close}
        onSave={save}
        onCreateRestPlan={createRestPlan}
        returnTo={() => newButton.current}
      />
    </div>
  );
}
