export * from './themes';
export * from './store';
export { useSystemAppearance } from './useSystemAppearance';
