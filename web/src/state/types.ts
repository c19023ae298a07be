// The program's records as the front end reads them (JSON keys as the program writes them).
export type Rgb = [number, number, number];

export interface AnimationConfig {
  enabled: boolean;
  duration_ms: number;
}

export type FocusMode = 'SingleWindow' | 'WholeApp';
export type ProfileAppearance = 'Light' | 'Dark';

export interface Profile {
  id: string;
  name: string;
  intensity: number;
  color: Rgb;
  animation: AnimationConfig;
  focus_mode: FocusMode;
  focus_limit?: number;
  appearance?: ProfileAppearance | null;
}

export type RuleType = 'DimExempt' | 'PauseWhenFrontmost';

export interface AppRule {
  id: string;
  process_name: string;
  rule_type: RuleType;
  enabled: boolean;
}

export type DisplayMode = 'PerDisplayFocus' | 'DimUnfocusedOnly';

export interface DisplayConfig {
  display_id: string;
  enabled: boolean;
  intensity_override?: number | null;
  mode_override?: DisplayMode | null;
  profile_id?: string | null;
}

export type HotkeyAction = 'Toggle' | 'IntensityUp' | 'IntensityDown' | 'TempReveal' | { ActivateProfile: string };

export interface HotkeyBinding {
  action: HotkeyAction;
  accelerator: string;
  enabled: boolean;
}

export type NoFocusStrategy = 'KeepLastWindow' | 'Pause' | 'DimAll';

export interface GeneralConfig {
  autostart: boolean;
  no_focus_strategy: NoFocusStrategy;
  reveal_modifier?: string | null;
  language: string;
  follow_system_appearance: boolean;
  start_minimized?: boolean;
  pause_on_system_view?: boolean;
}

export type TriggerSource =
  | { TimeOfDay: { time: string } }
  | { Interval: { every_min: number } }
  | { Appearance: { dark: boolean } };

export type TriggerAction =
  | { SetEnabled: { enabled: boolean } }
  | { ActivateProfile: { profile_id: string } }
  | { SetIntensity: { intensity: number } }
  | 'RemindBreak'
  | { ForceBreak: { duration_min: number } };

export interface AutomationTrigger {
  id: string;
  name: string;
  enabled: boolean;
  trigger: TriggerSource;
  action: TriggerAction;
}

export interface UiThemeConfig {
  theme: string;
}

export interface McpConfig {
  enabled: boolean;
  port: number;
  token: string;
  allowedTools?: string[] | null;
}

export interface AppConfig {
  version: number;
  profiles: Profile[];
  active_profile_id: string;
  rules: AppRule[];
  displays: DisplayConfig[];
  hotkeys: HotkeyBinding[];
  general: GeneralConfig;
  triggers: AutomationTrigger[];
  ui_theme?: UiThemeConfig | null;
  mcp?: McpConfig | null;
}

export type PauseReason = 'ExemptApp' | 'NoFocusPaused' | 'SystemView';

export interface DisplayFrame {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface DisplayInfo {
  id: string;
  name: string | null;
  frame: DisplayFrame;
  is_primary: boolean;
  scale_factor: number;
}

export interface EngineSnapshot {
  enabled: boolean;
  intensity: number;
  active_profile_id: string;
  profiles: Profile[];
  pause_reason: PauseReason | string | null;
  displays: DisplayInfo[];
  ax_trusted: boolean | null;
  presentation?: unknown;
  force_break: boolean;
}

/** One edit of the configuration: {variant: data}, data null for variants without one. */
export type ConfigOp = Record<string, unknown>;

export interface ConfigOpOutcome {
  config: AppConfig;
  profile?: Profile | null;
  rule?: AppRule | null;
  hotkeys_changed: boolean;
  general_changed: boolean;
}

export interface ImportSummary {
  profiles: number;
  rules: number;
  displays: number;
  hotkeys: number;
  triggers: number;
}

export interface RunningApp {
  [key: string]: unknown;
}
