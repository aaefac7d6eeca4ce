// On a touch screen: a pad for the four directions, Space, Enter, P, Q, H,
// and a field that brings up the phone's keyboard for the name; a swipe on
// the screen moves too, and a tap is Space (or, at the name entry, opens
// the keyboard).
import { startAudio } from './audio.js';
import { ScanCodes, sendKey } from './keys.js';
import { canvas, cursorRow, help, keyButtons, layout, pad, showTouchControls, statusLine, touchShown } from './screen.js';

const typing = document.getElementById('typing');

function showTouch() {
  if (touchShown) return;
  showTouchControls();
  pad.hidden = false;
  keyButtons.hidden = false;
  help.querySelector('.keyboard-help').hidden = true;
  help.querySelector('.touch-help').hidden = false;
  if (statusLine.textContent === 'Sound starts with your first key.') statusLine.textContent = 'Sound starts with your first tap.';
  layout();
}
if (window.matchMedia('(pointer: coarse)').matches || navigator.maxTouchPoints > 0) showTouch();
window.addEventListener('touchstart', showTouch, { passive: true, once: true });

for (const button of document.querySelectorAll('.key[data-char], .key[data-scan]')) {
  const character = Number(button.dataset.char || 0);
  const scanCode = Number(button.dataset.scan || 0);
  let repeat = null;
  let pressedAt = -Infinity;
  const release = () => {
    clearTimeout(repeat);
    repeat = null;
    button.classList.remove('pressed');
  };
  button.addEventListener('pointerdown', (event) => {
    event.preventDefault(); // no focus, no selection, no zoom
    startAudio();
    pressedAt = performance.now();
    button.classList.add('pressed');
    sendKey(character, scanCode);
    if (scanCode !== 0) {
      // A direction held down repeats, as a key does.
      const again = () => {
        sendKey(character, scanCode);
        repeat = setTimeout(again, 150);
      };
      repeat = setTimeout(again, 400);
    }
    if (button.setPointerCapture) button.setPointerCapture(event.pointerId);
  });
  button.addEventListener('pointerup', () => {
    startAudio();
    release();
  });
  button.addEventListener('pointercancel', release);
  button.addEventListener('lostpointercapture', release);
  // A press that no pointer began: the keyboard or an assistive technology.
  button.addEventListener('click', () => {
    if (performance.now() - pressedAt < 1000) return;
    startAudio();
    sendKey(character, scanCode);
  });
}

// The field is offered while the game reads a name (its cursor shows), and
// leaves the phone's keyboard when the cursor goes.
export function nameField(row) {
  typing.classList.toggle('asked', touchShown && row > 0);
  if (row === 0 && document.activeElement === typing) typing.blur();
}

function askForName() {
  typing.classList.add('asked');
  typing.focus();
}
// What the phone's keyboard types without key events of its own.
typing.addEventListener('beforeinput', (event) => {
  if (event.inputType === 'deleteContentBackward') {
    event.preventDefault();
    sendKey(8, 0);
  } else if (event.inputType === 'insertLineBreak') {
    event.preventDefault();
    sendKey(13, 0);
  }
});
// Text put in at once (a word the keyboard offers, a name pasted) goes in
// as fast as the game's keyboard buffer (15 keys) takes it.
const typed = [];
let typedTimer = null;
function sendTyped() {
  typedTimer = null;
  while (typed.length > 0 && sendKey(typed[0], 0)) typed.shift();
  if (typed.length > 0) typedTimer = setTimeout(sendTyped, 20);
}
typing.addEventListener('input', () => {
  for (const c of typing.value) typed.push(c.codePointAt(0));
  typing.value = '';
  if (typedTimer === null) sendTyped();
});

let swipe = null;
canvas.addEventListener('pointerdown', (event) => {
  if (event.pointerType === 'mouse') return;
  swipe = { id: event.pointerId, x: event.clientX, y: event.clientY };
});
canvas.addEventListener('pointercancel', () => {
  swipe = null;
});
canvas.addEventListener('pointerup', (event) => {
  if (!swipe || swipe.id !== event.pointerId) return;
  const dx = event.clientX - swipe.x;
  const dy = event.clientY - swipe.y;
  swipe = null;
  startAudio();
  if (Math.max(Math.abs(dx), Math.abs(dy)) < 24) {
    if (cursorRow > 0) askForName();
    else sendKey(32, 0);
  } else if (Math.abs(dx) > Math.abs(dy)) {
    sendKey(0, dx < 0 ? ScanCodes.ArrowLeft : ScanCodes.ArrowRight);
  } else {
    sendKey(0, dy < 0 ? ScanCodes.ArrowUp : ScanCodes.ArrowDown);
  }
});

