// Exceptions: the rules with search, selection and batch delete, the running-app picker and
// the built-in system exemptions.
import { useEffect, useMemo, useRef, useState } from 'react';
import { App as KitApp, Button, Checkbox, Dropdown, Input, Skeleton, Switch } from 'antd';
import { Select } from '../components/controls';
import { DeleteOutlined, PlusOutlined, SafetyOutlined, SearchOutlined, UnorderedListOutlined } from '@ant-design/icons';
import { useTranslation } from 'react-i18next';
import { AppIcon } from '../components/AppIcon';
import { Card } from '../components/Card';
import { ConfirmButton, neighbourRowControl } from '../components/ConfirmButton';
import { RULE_TYPES, RULE_TYPE_KEYS, RunningAppPicker } from '../components/RunningAppPicker';
import { TruncatedText } from '../components/TruncatedText';
import { useAppState } from '../state/AppState';
import { invokeCommand } from '../state/ipc';
import type { AppRule, RuleType } from '../state/types';
import { batchDeleteIds, builtinText, filterRules } from './rules/rules';
import { PageTitle } from './PageFrame';

export default function RulesPage() {
  const { t, i18n } = useTranslation();
  const { message } = KitApp.useApp();
  const { config, applyOp } = useAppState();
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [pickerOpen, setPickerOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [builtin, setBuiltin] = useState<string[] | null>(null);
  // The toolbar's add button: the focus's way back when what had it is gone.
  const addButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let live = true;
    invokeCommand('get_builtin_exempts').then(
      (answer) => live && setBuiltin(Array.isArray(answer) ? answer.filter((e): e is string => typeof e === 'string') : []),
      () => live && setBuiltin([]),
    );
    return () => {
      live = false;
    };
  }, []);

  const rules = useMemo(() => config?.rules ?? [], [config]);
  const visible = useMemo(() => filterRules(rules, search), [rules, search]);
  if (!config) return null;
  const toDelete = batchDeleteIds(rules, selected);

  // The batch delete clears the selection; deleting one rule only drops that rule from it.
  const deleteIds = async (ids: string[], batch: boolean) => {
    setDeleting(true);
    try {
      const outcome = await applyOp({ delete_rules: { ids } });
      if (!outcome) return false;
      void message.success(ids.length > 1 ? t('rules.batchDeleted', { count: ids.length }) : t('common.success.deleted'));
      setSelected((prev) => {
        if (batch) return new Set();
        const next = new Set(prev);
        for (const id of ids) next.delete(id);
        return next;
      });
      return true;
    } finally {
      setDeleting(false);
    }
  };

  const toggle = (id: string, on: boolean) =>
    setSelected((prev) => {
      const next = new Set(prev);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const setType = async (rule: AppRule, rule_type: RuleType) => {
    if (await applyOp({ update_rule: { rule: { ...rule, rule_type } } })) void message.success(t('common.success.saved'));
  };

  const copyName = async (name: string) => {
    try {
      await navigator.clipboard.writeText(name);
      void message.success(t('rules.copyName'));
    } catch {
      // nothing to show
    }
  };

  return (
    <div className="dm-page">
      <PageTitle>{t('rules.title')}</PageTitle>
      <p className="dm-page-note">{t('rules.desc')}</p>
      <div className="dm-toolbar">
        <Input
          allowClear
          style={{ maxWidth: 220 }}
          prefix={<SearchOutlined aria-hidden />}
          placeholder={t('rules.search')}
          aria-label={t('rules.search')}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
        />
        <div style={{ display: 'flex', gap: 8 }}>
          {toDelete.length > 0 && (
            <ConfirmButton
              title={t('rules.batchDeleteConfirm')}
              okText={t('common.delete')}
              danger
              cancelText={t('common.cancel')}
              onConfirm={() => deleteIds(toDelete, true)}
              afterConfirm={() => addButton.current}
            >
              <Button danger loading={deleting}>
                {t('rules.batchDelete', { count: toDelete.length })}
              </Button>
            </ConfirmButton>
          )}
          <Button ref={addButton} type="primary" icon={<PlusOutlined aria-hidden />} onClick={() => setPickerOpen(true)}>
            {t('rules.addFromRunning')}
          </Button>
        </div>
      </div>
      <div className="dm-page-scroll">
        <Card title={t('nav.rules')} icon={<UnorderedListOutlined />}>
          {visible.length === 0 ? (
            <div className="dm-empty" data-testid="rules-empty">
              <div className="dm-empty-title">{t('rules.empty.title')}</div>
              <div className="dm-empty-actions">
                <Button type="primary" icon={<PlusOutlined aria-hidden />} onClick={() => setPickerOpen(true)}>
                  {t('rules.addFromRunning')}
                </Button>
              </div>
            </div>
          ) : (
            visible.map((rule) => (
              <Dropdown
                key={rule.id}
                trigger={['contextMenu']}
                menu={{
                  items: [
                    { key: 'copy', label: t('rules.copyName') },
                    { key: 'delete', label: t('common.delete'), danger: true },
                  ],
                  onClick: ({ key }) => {
                    if (key === 'copy') void copyName(rule.process_name);
                    else void deleteIds([rule.id], false);
                  },
                }}
              >
                <div className="dm-row" data-rule-id={rule.id}>
                  <div className="dm-row-label dm-row-fill" style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
                    <Checkbox aria-label={rule.process_name} checked={selected.has(rule.id)} onChange={(e) => toggle(rule.id, e.target.checked)} />
                    <span className="dm-rule-name">
                      <AppIcon name={rule.process_name} size={16} />
                      <TruncatedText text={rule.process_name} />
                    </span>
                  </div>
                  <div className="dm-row-control">
                    <Select
                      size="small"
                      style={{ width: 180 }}
                      aria-label={`${t('rules.type')} ${rule.process_name}`}
                      value={rule.rule_type}
                      options={RULE_TYPES.map((v) => ({ value: v, label: t(RULE_TYPE_KEYS[v]) }))}
                      onChange={(v: RuleType) => void setType(rule, v)}
                    />
                    <Switch
                      aria-label={`${t('common.enabled')} ${rule.process_name}`}
                      checked={rule.enabled}
                      onChange={(v) => void applyOp({ set_rule_enabled: { id: rule.id, enabled: v } })}
                    />
                    <ConfirmButton
                      title={t('rules.deleteConfirm')}
                      okText={t('common.delete')}
                      danger
                      cancelText={t('common.cancel')}
                      onConfirm={() => deleteIds([rule.id], false)}
                      afterConfirm={(button) => neighbourRowControl(button, '.dm-row-delete') ?? addButton.current}
                    >
                      <Button className="dm-row-delete" type="text" size="small" danger aria-label={`${t('common.delete')} ${rule.process_name}`} icon={<DeleteOutlined aria-hidden />} />
                    </ConfirmButton>
                  </div>
                </div>
              </Dropdown>
            ))
          )}
        </Card>
        <Card title={t('rules.builtin.title')} icon={<SafetyOutlined />}>
          <div className="dm-card-pad dm-field-sub">{t('rules.builtin.desc')}</div>
          {builtin === null ? (
            <div style={{ minHeight: 88 }}>
              <Skeleton active paragraph={{ rows: 2 }} />
            </div>
          ) : (
            builtin.map((entry) => (
              <div className="dm-row" style={{ minHeight: 40 }} key={entry} data-builtin={entry}>
                <div className="dm-row-label">
                  <span className="dm-mono">{entry}</span>
                  <span className="dm-row-sub">{builtinText(entry, (k) => i18n.exists(k), (k) => t(k))}</span>
                </div>
              </div>
            ))
          )}
        </Card>
      </div>
      <RunningAppPicker open={pickerOpen} onClose={() => setPickerOpen(false)} />
    </div>
  );
}
