// Test kit of the list pages: a page inside the kit's provider and the shared state, over a
// memory transport whose configuration ops are applied by a small stand-in of the store.
import type { ComponentType } from 'react';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { expect } from 'vitest';
import { Root } from '../Root';
import { AppStateProvider } from '../state/AppState';
import { MemoryTransport, setTransport } from '../state/ipc';
import type { AppConfig, EngineSnapshot, Profile } from '../state/types';

export const profile = (id: string, name: string, extra: Partial<Profile> = {}): Profile => ({
  id,
  name,
  intensity: 40,
  color: [0, 0, 0],
  animation: { enabled: true, duration_ms: 180 },
  focus_mode: 'SingleWindow',
  focus_limit: 1,
  appearance: null,
  ...extra,
});

export function baseConfig(extra: Partial<AppConfig> = {}): AppConfig {
  return {
    version: 1,
    profiles: [profile('p1', 'Standard'), profile('p2', 'Night', { intensity: 70 })],
    active_profile_id: 'p1',
    rules: [],
    displays: [],
    hotkeys: [],
    general: { autostart: false, no_focus_strategy: 'KeepLastWindow', language: 'en', follow_system_appearance: false },
    triggers: [],
    ...extra,
  } as AppConfig;
}

export function snapshotOf(config: AppConfig, extra: Partial<EngineSnapshot> = {}): EngineSnapshot {
  return {
    enabled: true,
    intensity: 40,
    active_profile_id: config.active_profile_id,
    profiles: config.profiles,
    pause_reason: null,
    displays: [],
    ax_trusted: null,
    force_break: false,
    ...extra,
  };
}

/** Applies one op to the configuration (a thrown text is the store's refusal). */
export type OpApplier = (op: Record<string, unknown>, config: AppConfig) => AppConfig;

export interface PageHarness {
  mem: MemoryTransport;
  config(): AppConfig;
  /** The ops sent through apply_config_op, in order. */
  ops(): Record<string, unknown>[];
}

export async function mountPage(
  Page: ComponentType,
  options: { config?: AppConfig; state?: EngineSnapshot; apply?: OpApplier; handlers?: Record<string, unknown> } = {},
): Promise<PageHarness> {
  let config = options.config ?? baseConfig();
  const apply = options.apply ?? ((_op, c) => c);
  const mem = new MemoryTransport({
    get_state: () => options.state ?? snapshotOf(config),
    get_config: () => config,
    get_app_icons: (args: Record<string, unknown>) => Object.fromEntries(((args.names as string[]) ?? []).map((n) => [n, null])),
    'plugin:window|set_title': null,
    'plugin:window|set_theme': null,
    'plugin:log|log': null,
    'plugin:tamoanalytics|track_event': null,
    apply_config_op: (args: Record<string, unknown>) => {
      config = apply(args.op as Record<string, unknown>, config);
      return { config, profile: null, rule: null, hotkeys_changed: false, general_changed: false };
    },
    ...options.handlers,
  });
  setTransport(mem);
  render(
    <Root>
      <AppStateProvider>
        <Page />
      </AppStateProvider>
    </Root>,
  );
  await waitFor(() => expect(mem.callsOf('get_config').length).toBeGreaterThan(0));
  await waitFor(() => expect(document.querySelector('.dm-page')).not.toBeNull());
  return {
    mem,
    config: () => config,
    ops: () => mem.callsOf('apply_config_op').map((c) => c.args.op as Record<string, unknown>),
  };
}

/** Waits until the page's text (toasts and portals included) holds the text. */
export async function expectText(text: string): Promise<void> {
  await waitFor(() => expect(document.body.textContent).toContain(text));
}

export async function click(el: Element): Promise<void> {
  await act(async () => {
    fireEvent.click(el);
  });
}

/** Confirms the open confirmation bubble with its button of that name. */
export async function confirmBubble(okName: string): Promise<void> {
  const pop = await waitFor(() => {
    const el = document.querySelector('.ant-popover:not(.ant-popover-hidden) .ant-popconfirm-buttons');
    expect(el).not.toBeNull();
    return el as HTMLElement;
  });
  const ok = [...pop.querySelectorAll('button')].find((b) => b.textContent?.replace(/\s/g, '') === okName.replace(/\s/g, ''));
  expect(ok, `bubble button ${okName}`).toBeDefined();
  await click(ok!);
}

/** Chooses an option of a kit select by its label. */
export async function chooseOption(select: HTMLElement, label: string): Promise<void> {
  const root = select.closest('.ant-select') ?? select;
  await act(async () => {
    fireEvent.mouseDown(root.querySelector('.ant-select-selector') ?? root);
  });
  const option = await waitFor(() => {
    const found = [...document.querySelectorAll('.ant-select-item-option')].find((o) => o.textContent === label);
    expect(found, `option ${label}`).toBeDefined();
    return found as HTMLElement;
  });
  await click(option);
}

export { screen };
