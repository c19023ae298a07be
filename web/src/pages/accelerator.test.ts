import { describe, expect, it } from 'vitest';
import { acceleratorFromKeyEvent, effectiveRevealModifier, isGlobalShortcutAllowed } from './accelerator';

const key = (k: string, mods: string = '') => ({
  key: k,
  ctrlKey: mods.includes('c'),
  altKey: mods.includes('a'),
  shiftKey: mods.includes('s'),
  metaKey: mods.includes('m'),
});

describe('acceleratorFromKeyEvent', () => {
  it.each([
    // modifier order is fixed: Control, Alt, Shift, Super
    [key('h', 'cam'), 'Control+Alt+Super+H'],
    [key('H', 'msca'), 'Control+Alt+Shift+Super+H'],
    [key('x', 's'), 'Shift+X'],
    [key('7', 'c'), 'Control+7'],
    [key('F1'), 'F1'],
    [key('F13'), 'F13'],
    [key('F24', 'a'), 'Alt+F24'],
    [key(' ', 'c'), 'Control+Space'],
    [key('Enter', 'c'), 'Control+Return'],
    [key('Tab', 'a'), 'Alt+Tab'],
    [key('Backspace', 'c'), 'Control+Backspace'],
    [key('Delete', 'c'), 'Control+Delete'],
    [key('ArrowUp', 'c'), 'Control+Up'],
    [key('ArrowDown', 'c'), 'Control+Down'],
    [key('ArrowLeft', 'c'), 'Control+Left'],
    [key('ArrowRight', 'c'), 'Control+Right'],
    [key('Home', 'c'), 'Control+Home'],
    [key('End', 'c'), 'Control+End'],
    [key('PageUp', 'c'), 'Control+PageUp'],
    [key('PageDown', 'c'), 'Control+PageDown'],
    [key('+', 'cs'), 'Control+Shift+Plus'],
    [key('-', 'c'), 'Control+Minus'],
    [key('a'), 'A'],
  ])('%o gives %s', (event, expected) => {
    expect(acceleratorFromKeyEvent(event)).toBe(expected);
  });

  it.each([
    [key('Control', 'c')],
    [key('Alt', 'ca')],
    [key('Shift', 's')],
    [key('Meta', 'm')],
    [key('F25', 'c')],
    [key('F0', 'c')],
    [key('Insert', 'c')],
    [key('!', 'cs')], // Shift with 1 reports "!", which has no name
    [key('Escape', 'c')],
    [key('ab', 'c')],
  ])('%o gives none', (event) => {
    expect(acceleratorFromKeyEvent(event)).toBeNull();
  });
});

describe('global shortcuts need Ctrl, Alt or Win unless the key is F1-F24', () => {
  it.each([
    ['Control+Alt+H', true],
    ['Alt+1', true],
    ['Super+Space', true],
    ['Control+Shift+Plus', true],
    ['F1', true],
    ['F24', true],
    ['Shift+F13', true],
    ['A', false],
    ['7', false],
    ['Space', false],
    ['Tab', false],
    ['Return', false],
    ['Shift+A', false],
    ['Shift+Plus', false],
    ['Plus', false],
  ])('%s -> %s', (acc, allowed) => {
    expect(isGlobalShortcutAllowed(acc)).toBe(allowed);
  });
});

describe('effectiveRevealModifier', () => {
  it.each([
    ['Fn', 'Fn'],
    ['Ctrl+Alt', 'Ctrl+Alt'],
    ['Ctrl+Shift', 'Ctrl+Shift'],
    ['Custom', 'Custom'],
    ['Off', 'Off'],
    [null, 'Ctrl+Alt'],
    [undefined, 'Ctrl+Alt'],
    ['On', 'Ctrl+Alt'],
    ['ctrl+alt', 'Ctrl+Alt'],
    ['', 'Ctrl+Alt'],
  ])('%s -> %s', (stored, expected) => {
    expect(effectiveRevealModifier(stored)).toBe(expected);
  });
});
