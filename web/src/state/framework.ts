// The program's plugin commands the front end calls (the bridge routes "plugin:NAME|COMMAND"
// through its permission gate to the plugin NAME). Kept in one place so the argument forms
// are easy to find.
export const FRAMEWORK = {
  log: 'plugin:log|log',
  trackEvent: 'plugin:tamoanalytics|track_event',
  setTitle: 'plugin:window|set_title',
  setTheme: 'plugin:window|set_theme',
  windowTheme: 'plugin:window|theme',
  revealItemInDir: 'plugin:opener|reveal_item_in_dir',
  openUrl: 'plugin:opener|open_url',
  notify: 'plugin:notification|notify',
  isPermissionGranted: 'plugin:notification|is_permission_granted',
  requestPermission: 'plugin:notification|request_permission',
  dialogOpen: 'plugin:dialog|open',
  dialogSave: 'plugin:dialog|save',
  appVersion: 'plugin:app|version',
  restart: 'plugin:process|restart',
  listen: 'plugin:event|listen',
} as const;

/** The label of the settings window, as the window commands take it. */
export const MAIN_WINDOW = 'main';

/** Log levels of the log command. */
export type LogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error';
