// Export and import of the portable configuration through the file dialogs.
import { changeInterfaceLanguage } from '../../i18n';
import { invokeCommand } from '../../state/ipc';
import { FRAMEWORK } from '../../state/framework';
import { importSummarySchema } from '../../state/schemas';
import type { AppConfig, ImportSummary } from '../../state/types';
import { useUiThemeStore } from '../../theme';
import { CONFIG_FILE_NAME, JSON_FILTERS } from './profileForm';

/** The save dialog's path, or null when the user cancelled. */
export async function pickExportPath(): Promise<string | null> {
  const answer = await invokeCommand(FRAMEWORK.dialogSave, { options: { defaultPath: CONFIG_FILE_NAME, filters: JSON_FILTERS } });
  return typeof answer === 'string' && answer !== '' ? answer : null;
}

/** The open dialog's one path, or null when the user cancelled (or the answer is a list). */
export async function pickImportPath(): Promise<string | null> {
  const answer = await invokeCommand(FRAMEWORK.dialogOpen, { options: { multiple: false, directory: false, filters: JSON_FILTERS } });
  return typeof answer === 'string' && answer !== '' ? answer : null;
}

export function exportConfig(path: string): Promise<unknown> {
  return invokeCommand('export_config_command', { path });
}

export function importConfig(path: string): Promise<ImportSummary> {
  return invokeCommand('import_config_command', { path }, { schema: importSummarySchema });
}

/**
 * After an import the open window takes the imported interface language and theme at once
 * (the other sections reach the pages through the configuration event).
 */
export async function adoptImportedLook(): Promise<void> {
  const config = (await invokeCommand('get_config')) as AppConfig;
  if (config?.general?.language) await changeInterfaceLanguage(config.general.language);
  useUiThemeStore.getState().loadFromSettings(config?.ui_theme ?? null);
}
