// The modal that adds exception rules from the running programs or from a typed name.
import { useEffect, useState } from 'react';
import { App as KitApp, Button, Input, List, Modal, Skeleton } from 'antd';
import { Select } from './controls';
import { useTranslation } from 'react-i18next';
import { AppIcon } from './AppIcon';
import { useAppState } from '../state/AppState';
import { invokeCommand } from '../state/ipc';
import type { RuleType } from '../state/types';
import { ruleProcessName } from '../pages/rules/rules';

export const RULE_TYPES: readonly RuleType[] = ['DimExempt', 'PauseWhenFrontmost'];
export const RULE_TYPE_KEYS: Readonly<Record<RuleType, string>> = {
  DimExempt: 'rules.type.dimExempt',
  PauseWhenFrontmost: 'rules.type.pause',
};

/** The names of a list_running_apps answer (anything else counts as an empty list). */
export function runningAppNames(answer: unknown): string[] {
  if (!Array.isArray(answer)) return [];
  const names: string[] = [];
  for (const entry of answer) {
    const name = entry && typeof entry === 'object' ? (entry as { name?: unknown }).name : undefined;
    if (typeof name === 'string' && name !== '') names.push(name);
  }
  return names;
}

export interface RunningAppPickerProps {
  open: boolean;
  onClose(): void;
}

export function RunningAppPicker({ open, onClose }: RunningAppPickerProps) {
  const { t } = useTranslation();
  const { message } = KitApp.useApp();
  const { applyOp } = useAppState();
  const [apps, setApps] = useState<string[] | null>(null);
  const [ruleType, setRuleType] = useState<RuleType>('DimExempt');
  const [typed, setTyped] = useState('');
  const [adding, setAdding] = useState(false);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setApps(null);
    invokeCommand('list_running_apps').then(
      (answer) => live && setApps(runningAppNames(answer)),
      () => live && setApps([]),
    );
    return () => {
      live = false;
    };
  }, [open]);

  // Only a rule made from the typed name clears the field; one added from the list keeps it.
  const add = async (name: string, typedName: boolean) => {
    const processName = ruleProcessName(name);
    if (!processName) {
      void message.warning(t('rules.nameRequired'));
      return;
    }
    setAdding(true);
    try {
      const outcome = await applyOp({ create_rule: { process_name: processName, rule_type: ruleType } });
      if (outcome) {
        void message.success(t('common.success.added'));
        if (typedName) setTyped('');
      }
    } finally {
      setAdding(false);
    }
  };

  return (
    <Modal open={open} title={t('rules.picker.title')} width={440} footer={null} onCancel={onClose} destroyOnHidden>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 12 }}>
        <span>{t('rules.picker.type')}</span>
        <Select
          style={{ flex: 1 }}
          aria-label={t('rules.picker.type')}
          value={ruleType}
          options={RULE_TYPES.map((v) => ({ value: v, label: t(RULE_TYPE_KEYS[v]) }))}
          onChange={(v: RuleType) => setRuleType(v)}
        />
      </div>
      {apps === null ? (
        <Skeleton active paragraph={{ rows: 3 }} />
      ) : apps.length === 0 ? (
        <div className="dm-field-sub" data-testid="picker-empty">
          {t('rules.picker.empty')}
        </div>
      ) : (
        <div style={{ maxHeight: 260, overflowY: 'auto' }} className="dm-scroll-list" data-testid="picker-list">
          <List
            size="small"
            dataSource={apps}
            renderItem={(name) => (
              <List.Item
                actions={[
                  <Button key="add" size="small" loading={adding} onClick={() => add(name, false)} aria-label={`${t('rules.add')} ${name}`}>
                    {t('rules.add')}
                  </Button>,
                ]}
              >
                <span className="dm-picker-app">
                  <AppIcon name={name} size={20} />
                  <span>{name}</span>
                </span>
              </List.Item>
            )}
          />
        </div>
      )}
      <Input.Search
        style={{ marginTop: 12 }}
        aria-label={t('rules.processName')}
        placeholder={t('rules.manual.placeholder')}
        enterButton={t('rules.add')}
        loading={adding}
        value={typed}
        onChange={(e) => setTyped(e.target.value)}
        onSearch={(v) => void add(v, true)}
        autoCapitalize="off"
        autoCorrect="off"
        spellCheck={false}
      />
    </Modal>
  );
}
