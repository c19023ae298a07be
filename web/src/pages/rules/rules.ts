// The rules search and the selection the batch delete acts on.
import type { AppRule } from '../../state/types';

export function filterRules(rules: readonly AppRule[], search: string): AppRule[] {
  const q = search.trim().toLowerCase();
  if (!q) return [...rules];
  return rules.filter((r) => r.process_name.toLowerCase().includes(q));
}

/**
 * The ids the batch delete sends: every selected rule that is still stored, in stored order,
 * whether the search shows it or not (the button's count tells the user about the hidden ones).
 */
export function batchDeleteIds(rules: readonly AppRule[], selected: ReadonlySet<string>): string[] {
  return rules.filter((r) => selected.has(r.id)).map((r) => r.id);
}

/** The text of the built-in entry: its own description, or the entry itself. */
export function builtinText(entry: string, exists: (key: string) => boolean, t: (key: string) => string): string {
  const key = `rules.builtin.item.${entry}`;
  return exists(key) ? t(key) : entry;
}

/**
 * The process name a rule is created with from a typed name: trimmed, without a trailing
 * ".exe" in any letter case. Rules match process names as the platform reports them, which
 * never end in ".exe", so a rule kept with it could never apply.
 */
export function ruleProcessName(typed: string): string {
  return typed.trim().replace(/\.exe$/i, '').trim();
}
