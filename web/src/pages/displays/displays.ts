// Per-display records and the texts of a display's card.
import type { DisplayConfig, DisplayInfo } from '../../state/types';

export type Translate = (key: string, values?: Record<string, unknown>) => string;

export function defaultDisplayConfig(displayId: string): DisplayConfig {
  return { display_id: displayId, enabled: true, intensity_override: null, mode_override: null, profile_id: null };
}

/** The stored record of a display, or the defaults (always with every member). */
export function displayConfigFor(displays: readonly DisplayConfig[] | undefined, id: string): DisplayConfig {
  const stored = displays?.find((d) => d.display_id === id);
  return stored ? { ...defaultDisplayConfig(id), ...stored } : defaultDisplayConfig(id);
}

/** Nearest integer, halves upward. */
function roundHalfUp(v: number): number {
  return Math.floor(v + 0.5);
}

/** The size in physical pixels: "W × H". */
export function resolutionText(info: Pick<DisplayInfo, 'frame' | 'scale_factor'>): string {
  const w = roundHalfUp(info.frame.width * info.scale_factor);
  const h = roundHalfUp(info.frame.height * info.scale_factor);
  return `${w} × ${h}`;
}

export function displayTitle(info: Pick<DisplayInfo, 'id' | 'name'>, t: Translate): string {
  return info.name ?? `${t('displays.title')} ${info.id}`;
}
