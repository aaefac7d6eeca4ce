// The program's side: the Module object through which the program
// (tallybot.js and tallybot.wasm) talks to the page, and its start.
import { addressFaults, args, paintOff, replaying, soundOff, speed } from './address.js';
import { muted, soundButton, wakeAudio } from './audio.js';
import { toggleFullScreen } from './fullscreen.js';
import { isHidden, pauseButton, paused, setPaused } from './pause.js';
import { instantiateProgram, loadingOver, scriptLoaded } from './loading.js';
import { loadReplay, replayFault, replayTrouble, save } from './replays.js';
import { offer, setMonochrome, show, statusLine, touchShown } from './screen.js';
import { nameField } from './touch.js';

export let ready = false; // the program is loaded and may be called
export let state = 'loading'; // then running, ended or failed

const again = document.getElementById('again');
export const page = {
  wake: null, // set while the program waits
  wakeOnKey: false, // and whether a key ends the wait
  clockRate: speed !== null ? Number(speed) : 1,
  isHidden,
  wantAudio: () => wakeAudio(),
  show(cellView, changed, palette, paletteChanged, row, column) {
    if (paintOff) return;
    show(cellView, changed, palette, paletteChanged, row, column);
    nameField(row);
  },
  setMonochrome,
  gameOver() {
    if (!replaying) offer(save, true);
    document.dispatchEvent(new CustomEvent('tallybot:game-over'));
  },
  ended(status, handOverTo, note) {
    state = 'ended';
    setPaused(false);
    document.dispatchEvent(new CustomEvent('tallybot:ended'));
    if (!replaying) offer(save, true);
    pauseButton.disabled = true;
    statusLine.textContent = note || 'The game has ended. Thank you for playing.';
    offer(again, true);
    again.focus();
  },
  fail(message) {
    state = 'failed';
    loadingOver();
    statusLine.classList.add('long');
    statusLine.textContent = replaying ? replayTrouble || replayFault(message) : 'The game cannot start: ' + message;
  },
};
again.addEventListener('click', () => window.location.reload());
// The page's own keys, which are none of the PC's: Alt with a letter
// (which the page never passes to the game), Alt+Enter and Pause.
export const pageKeys = {
  KeyS: () => soundButton.click(),
  KeyP: () => setPaused(!paused),
  Enter: toggleFullScreen,
  KeyR: () => { if (!save.classList.contains('off')) save.click(); },
};

// Starts the program, unless the address asks for what the page does not take.
export function startProgram() {
  window.Module = {
    arguments: args,
    page,
    print: (line) => console.log(line),
    printErr: (line) => console.warn(line),
    preRun: [() => { if (replaying) loadReplay(window.Module); }],
    // The page loads the wasm itself, to show its bytes as they come.
    instantiateWasm(imports, receive) {
      instantiateProgram(imports).then(({ instance, module }) => receive(instance, module), (error) => {
        state = 'failed';
        loadingOver();
        statusLine.textContent = `The game cannot start: its program (tallybot.wasm) cannot be loaded: ${error.message}.`;
      });
      return {};
    },
    onRuntimeInitialized() {
      loadingOver();
      ready = true;
      document.dispatchEvent(new CustomEvent('tallybot:started'));
      if (state === 'loading') state = 'running';
      statusLine.textContent = replaying ? 'A replay: your keys take no part.'
        : soundOff || muted ? '' : `Sound starts with your first ${touchShown ? 'tap' : 'key'}.`;
    },
    onAbort(what) {
      state = 'failed';
      loadingOver();
      statusLine.textContent = 'The game stopped: ' + what;
    },
  };
  if (addressFaults.length > 0) {
    state = 'failed';
    loadingOver();
    statusLine.classList.add('long'); // said whole, on a phone too
    statusLine.textContent = addressFaults.join(' ');
    return;
  }
  const program = document.createElement('script');
  program.src = 'tallybot.js';
  program.addEventListener('load', scriptLoaded);
  program.addEventListener('error', () => {
    state = 'failed';
    loadingOver();
    statusLine.textContent = 'The game cannot start: its program (tallybot.js) cannot be loaded.';
  });
  document.body.appendChild(program);
}
