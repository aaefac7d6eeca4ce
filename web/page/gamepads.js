// Gamepads, put into the PC's keyboard buffer as its keys.
import { startAudio } from './audio.js';
import { ScanCodes, sendKey } from './keys.js';

// A gamepad (the Gamepad API's standard mapping): the pad or the left stick
// as the four arrows, repeating while held as a key does, the first face
// button as Space, Start as Enter; while the page is in front.
const PadRepeatDelay = 400;
const PadRepeat = 150;
const padButtons = [[0, 32, 0], [9, 13, 0]]; // [button, character, scan code]
const padHeld = new Map(); // what is held: the time of its next repeat
let padPolling = false;
function padDirection(gamepad) {
  const pressed = (i) => !!gamepad.buttons[i] && gamepad.buttons[i].pressed;
  const [x = 0, y = 0] = gamepad.axes;
  if (pressed(12) || y < -0.5) return ScanCodes.ArrowUp;
  if (pressed(13) || y > 0.5) return ScanCodes.ArrowDown;
  if (pressed(14) || x < -0.5) return ScanCodes.ArrowLeft;
  if (pressed(15) || x > 0.5) return ScanCodes.ArrowRight;
  return 0;
}
function pollPads() {
  const now = performance.now();
  const pads = Array.from(navigator.getGamepads ? navigator.getGamepads() : []).filter(Boolean);
  if (pads.length === 0) {
    padPolling = false;
    padHeld.clear();
    return;
  }
  const down = new Set();
  if (document.visibilityState === 'visible' && document.hasFocus()) {
    for (const gamepad of pads) {
      const direction = padDirection(gamepad);
      if (direction) down.add(`0,${direction}`);
      for (const [button, character, scanCode] of padButtons) {
        if (gamepad.buttons[button] && gamepad.buttons[button].pressed) down.add(`${character},${scanCode}`);
      }
    }
  }
  for (const key of padHeld.keys()) if (!down.has(key)) padHeld.delete(key);
  for (const key of down) {
    const [character, scanCode] = key.split(',').map(Number);
    const next = padHeld.get(key);
    if (next === undefined) {
      startAudio();
      sendKey(character, scanCode);
      padHeld.set(key, scanCode ? now + PadRepeatDelay : Infinity);
    } else if (now >= next) {
      sendKey(character, scanCode);
      padHeld.set(key, now + PadRepeat);
    }
  }
  window.requestAnimationFrame(pollPads);
}
function watchPads() {
  if (padPolling) return;
  padPolling = true;
  window.requestAnimationFrame(pollPads);
}
// A page that listens for gamepads (or asks for them) makes the browser
// poll its devices about 60 times a second for as long as it is open,
// several times what the page costs at its title: the page starts to listen
// only once it has had a first key, touch, click or focus, and then takes
// the pads already plugged in as well as those that come later.
const FirstSigns = ['keydown', 'pointerdown', 'touchstart', 'focus'];
let listening = false;
function listenForPads() {
  if (listening) return;
  listening = true;
  for (const type of FirstSigns) window.removeEventListener(type, listenForPads, true);
  window.addEventListener('gamepadconnected', watchPads);
  if (navigator.getGamepads && Array.from(navigator.getGamepads()).some(Boolean)) watchPads();
}
for (const type of FirstSigns) window.addEventListener(type, listenForPads, true);

