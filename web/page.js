// The page around the game: the PC's 80x25 text screen painted on a canvas
// with the PC's glyphs, the keys of the keyboard (and of a gamepad, and on a
// touch screen of the buttons under it) put into the PC's keyboard buffer,
// the speaker through an AudioWorklet, the bar of the page's own buttons
// (sound, pause, full screen, the replay, play again), offline play through
// a service worker (sw.js), and the Module object through which the program
// (tallybot.js and tallybot.wasm) talks to the page.  Each part is a module
// of page/, imported below in the order they take their places on the page
// (a module's top level calls into none imported after it); a part added
// to the page (a panel) also goes into chooseCell's sum (page/screen.js),
// which gives the screen what the other parts leave.
//
// The address may carry options:
//   ?seed=N             one game for one seed, as --seed N
//   ?display=KIND       mono, color or palette, as --display=KIND
//   ?sound=off          no sound, as --no-sound
//   ?keys=vi|wasd       h j k l or w a s d as the four arrows in play, as
//                       --keys=vi|wasd
//   ?speed=R            game seconds per real second (0.01 to 1000; 1 unless
//                       given): a replay's speed,
//                       and for tests that play a whole game quickly
//   ?paint=off          nothing painted: the game with no display, for the
//                       benchmark that tells the display's share of the CPU
//   ?replay=URL         shows the replay at URL (beside the page) as --replay
//                       does, at ?speed=R; the keys take no part.  A replay
//                       file dropped on the page is shown the same way.
// A value the page does not take, or an option it does not know, is said in
// the page's words, with what it takes, and the game does not start.
// Every other run is recorded, and after each game "Save the replay"
// downloads the replay of the run so far (a file --verify checks).
// For tests and tools, window.tallybot gives the screen, its attributes and
// the palette as the headless dumps print them, the game's clock, the
// canvas's layout, the sound's state and the key mapping.
import { replaying } from './page/address.js';
import { canvasLayout, blinkOn, blinkSteady, glyphGroups } from './page/screen.js';
import { pcKey } from './page/keys.js';
import './page/gamepads.js';
import './page/touch.js';
import { soundState } from './page/audio.js';
import { paused } from './page/pause.js';
import './page/fullscreen.js';
import { ready, startProgram, state } from './page/program.js';
import { recordedReplay, textOfBytes } from './page/replays.js';

const text = (name) => (ready ? window.Module.UTF8ToString(window.Module[name]()) : null);
window.tallybot = {
  // loading, running, ended or failed
  get state() { return state; },
  // The 25 lines of the screen, CP437 shown as Unicode, each ended by "\n".
  screen: () => text('_tallybot_screen_text'),
  // The 25 lines of attribute bytes in hex, each ended by "\n".
  attrs: () => text('_tallybot_attrs_text'),
  // The 16 palette values, as the headless dump prints them.
  palette: () => text('_tallybot_palette_text'),
  // The game's clock in seconds.
  time: () => (ready ? window.Module._tallybot_game_time() : null),
  // The canvas: its size and a cell's, in device pixels.
  layout: canvasLayout,
  glyphGroups,
  // Whether blinking text shows its foreground on the canvas now (always,
  // steady, for a window that asks for less motion).
  blink: () => blinkOn || blinkSteady,
  sound: soundState,
  pcKey,
  // Whether the game stands still by the Pause button or key.
  paused: () => paused,
  // Whether the page shows a replay, and the replay of the run so far.
  replaying,
  replay: () => textOfBytes(recordedReplay()),
};

// Offline play: the service worker keeps the site (sw.js).  It fetches
// every file of the site afresh, so it starts once the game has: on a slow
// line its copies would otherwise share the line with the first load.
if ('serviceWorker' in navigator && window.isSecureContext) {
  document.addEventListener('tallybot:started', () => {
    navigator.serviceWorker.register('sw.js').catch((error) => console.warn('No offline play:', error.message));
  }, { once: true });
}

startProgram();
