// The one-time decisions of a run: whether onboarding is needed and whether the window opens.

export const ONBOARDING_SKIPPED_KEY = 'dunmora.axOnboardingSkipped';

/** Onboarding is needed only for a permission status of false the user has not skipped. */
export function needsOnboarding(answer: unknown, storage: Pick<Storage, 'getItem'> | null): boolean {
  if (answer === null || answer === undefined || answer === true) return false;
  try {
    return storage?.getItem(ONBOARDING_SKIPPED_KEY) !== '1';
  } catch {
    return true;
  }
}

export type OpenDecision = 'wait' | 'open' | 'stay-hidden';

/**
 * The open-settings decision: waits until both the onboarding flag and the configuration are
 * known; then the window opens when onboarding is needed or start_minimized is off.
 */
export function openSettingsDecision(
  onboarding: boolean | null,
  config: { general: { start_minimized?: boolean } } | null,
): OpenDecision {
  if (onboarding === null || !config) return 'wait';
  return onboarding || !config.general.start_minimized ? 'open' : 'stay-hidden';
}
