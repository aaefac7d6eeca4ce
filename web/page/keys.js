// The keys of the keyboard, put into the PC's keyboard buffer, and the
// page's own keys.
import { replaying } from './address.js';
import { startAudio } from './audio.js';
import { paused, setPaused } from './pause.js';
import { page, pageKeys, ready, state } from './program.js';

// The PC's keys for the page's: a character (Unicode, which the program
// takes as CP437) or an extended key's scan code (pc/Keys.h).
export const ScanCodes = {
  ArrowUp: 72, ArrowDown: 80, ArrowLeft: 75, ArrowRight: 77,
  Home: 71, End: 79, PageUp: 73, PageDown: 81, Insert: 82, Delete: 83,
  F1: 59, F2: 60, F3: 61, F4: 62, F5: 63, F6: 64, F7: 65, F8: 66, F9: 67, F10: 68,
  F11: 133, F12: 134,
};
const Controls = { Enter: 13, Backspace: 8, Tab: 9, Escape: 27 };

// key and code as a KeyboardEvent has them; returns [character, scanCode]
// or null for a key the PC does not have or the browser keeps.  The keypad
// gives its digits with Num Lock and its cursor keys without; its 5
// without Num Lock ("Clear") is the 5 that steers, as in a terminal.
export function pcKey(key, code, modifiers = {}) {
  const { shift = false, ctrl = false, alt = false, meta = false, altGraph = false } = modifiers;
  const chars = Array.from(key || '');
  if (chars.length === 1) {
    // Ctrl and Alt with a character are the browser's shortcuts, except
    // both together, which is AltGr on some systems.
    if (meta || ((ctrl || alt) && !(ctrl && alt) && !altGraph)) return null;
    const c = chars[0].codePointAt(0);
    return c >= 32 && c !== 127 ? [c, 0] : null;
  }
  if (ctrl || alt || meta) return null;
  if (key === 'Tab' && shift) return [0, 15];
  if (key in Controls) return [Controls[key], 0];
  if (key === 'Clear' && code === 'Numpad5') return [53, 0];
  if (key in ScanCodes) return [0, ScanCodes[key]];
  return null;
}

// The title waits for any key, and the game reads Tab only after it: until
// another key has left the title, Tab is the browser's, which moves the
// focus.
let pastTitle = false;
const isTab = (character, scanCode) => (character === 9 && scanCode === 0) || (character === 0 && scanCode === 15);

export function sendKey(character, scanCode) {
  if (!ready || state !== 'running' || replaying || paused) return false;
  const taken = window.Module._tallybot_key(character, scanCode) !== 0;
  if (taken && !isTab(character, scanCode)) pastTitle = true;
  if (page.wake && page.wakeOnKey) page.wake();
  return taken;
}

// Alt+T (a key the game never reads) takes the keys to the score panel of
// the server's page, and back to the game.  Only the keyboard's way there
// keeps them there: a click on the panel leaves them the game's.
let inPanel = false;
pageKeys.KeyT = () => {
  const panel = document.getElementById('scores');
  if (!panel) return;
  if (inPanel) {
    inPanel = false;
    if (panel.contains(document.activeElement)) document.activeElement.blur();
    return;
  }
  const first = panel.querySelector('button, a, input');
  if (!first) return;
  inPanel = true;
  first.focus();
  panel.addEventListener('focusout', function left(event) {
    if (panel.contains(event.relatedTarget)) return;
    inPanel = false;
    panel.removeEventListener('focusout', left);
  });
};

// Every key goes to the game, wherever the focus is, but in the panel.
window.addEventListener('keydown', (event) => {
  startAudio();
  if (event.altKey && !event.ctrlKey && !event.metaKey && event.code in pageKeys) {
    event.preventDefault();
    if (!event.repeat) pageKeys[event.code]();
    return;
  }
  if (event.key === 'Pause') {
    event.preventDefault();
    if (!event.repeat) setPaused(!paused);
    return;
  }
  if (state !== 'running') return;
  if (inPanel) return;
  // A paused machine takes no keys.
  if (paused) {
    event.preventDefault();
    return;
  }
  const key = pcKey(event.key, event.code, {
    shift: event.shiftKey, ctrl: event.ctrlKey, alt: event.altKey, meta: event.metaKey,
    altGraph: event.getModifierState && event.getModifierState('AltGraph'),
  });
  if (!key || (!pastTitle && isTab(key[0], key[1]))) return;
  event.preventDefault();
  sendKey(key[0], key[1]);
}, true);

