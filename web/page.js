// The page around the game: a terminal widget that shows the 80x25 screen
// and takes the keys, the speaker through Web Audio, and the Module object
// through which the program (tallybot.js and tallybot.wasm) talks to the page.
//
// The address may carry options:
//   ?seed=N             one game for one seed, as --seed N
//   ?display=KIND       mono, color or palette, as --display=KIND
//   ?sound=off          no sound, as --no-sound
//   ?speed=R            game seconds per real second (1 unless given), for
//                       tests that play a whole game quickly
// For tests and tools, window.tallybot.screen() and .attrs() give the screen
// and its attributes as the headless dumps print them.
(function () {
  'use strict';

  const params = new URLSearchParams(window.location.search);
  const args = [];
  if (params.has('seed')) args.push('--seed', params.get('seed'));
  if (params.has('display')) args.push('--display=' + params.get('display'));
  const soundOff = params.get('sound') === 'off';
  if (soundOff) args.push('--no-sound');

  let ready = false; // the program is loaded and may be called
  const statusLine = document.getElementById('status');
  const after = document.getElementById('after');
  const again = document.getElementById('again');
  const screenBox = document.getElementById('screen');

  // The font size that fits 80x25 cells into the window.
  function fittingFontSize() {
    const byWidth = (window.innerWidth - 32) / (80 * 0.6);
    const byHeight = (window.innerHeight - 96) / (25 * 1.2);
    return Math.max(10, Math.min(28, Math.floor(Math.min(byWidth, byHeight))));
  }

  const term = new window.Terminal({
    cols: 80,
    rows: 25,
    scrollback: 0,
    fontSize: fittingFontSize(),
    fontFamily: '"DejaVu Sans Mono", "Cascadia Mono", Consolas, "Liberation Mono", "Courier New", monospace',
    cursorStyle: 'underline',
    cursorBlink: true,
    cursorInactiveStyle: 'none',
    theme: { background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa', cursorAccent: '#000000' },
  });
  term.open(screenBox);
  term.focus();
  screenBox.addEventListener('mousedown', () => term.focus());
  window.addEventListener('resize', () => { term.options.fontSize = fittingFontSize(); });

  // Sound: the program renders the samples (the same square-wave synthesis
  // as in a terminal) and this plays them.  Browsers start audio only after
  // a gesture, so the first key (or click) opens it; without it the game is
  // silent, its timing the same.
  const BlockSamples = 1024;
  let audio = null;
  function startAudio() {
    if (soundOff || !ready) return;
    if (audio) {
      if (audio.state === 'suspended') audio.resume().catch(() => {});
      return;
    }
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    try {
      audio = new Context();
      const node = audio.createScriptProcessor(BlockSamples, 0, 1);
      node.onaudioprocess = (event) => {
        const out = event.outputBuffer.getChannelData(0);
        const at = window.Module._tallybot_audio_fill(out.length) >> 2;
        out.set(window.Module.HEAPF32.subarray(at, at + out.length));
      };
      node.connect(audio.destination);
      window.Module._tallybot_audio_start(audio.sampleRate, BlockSamples);
      if (api.state === 'running') statusLine.textContent = '';
    } catch (e) {
      audio = null;
    }
  }
  window.addEventListener('keydown', startAudio, true);
  window.addEventListener('pointerdown', startAudio, true);

  const encoder = new TextEncoder();
  const page = {
    input: [],   // typed bytes, taken by the program
    wake: null,  // set while the program waits for input
    clockRate: params.has('speed') ? Number(params.get('speed')) : 1,
    write(bytes) { term.write(bytes); },
    ended(status, handOverTo, note) {
      api.state = 'ended';
      statusLine.textContent = note || 'The game has ended. Thank you for playing.';
      after.hidden = false;
      again.focus();
    },
    fail(message) {
      api.state = 'failed';
      statusLine.textContent = 'The game cannot start: ' + message;
    },
  };
  term.onData((data) => {
    page.input.push(encoder.encode(data));
    if (page.wake) page.wake();
  });
  again.addEventListener('click', () => window.location.reload());

  const api = {
    state: 'loading',
    // The 25 lines of the screen, CP437 shown as Unicode, each ended by "\n".
    screen() { return ready ? window.Module.UTF8ToString(window.Module._tallybot_screen_text()) : null; },
    // The 25 lines of attribute bytes in hex, each ended by "\n".
    attrs() { return ready ? window.Module.UTF8ToString(window.Module._tallybot_attrs_text()) : null; },
  };
  window.tallybot = api;

  window.Module = {
    arguments: args,
    page,
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    onRuntimeInitialized() {
      ready = true;
      if (api.state === 'loading') api.state = 'running';
      statusLine.textContent = soundOff ? '' : 'Sound starts with your first key.';
    },
    onAbort(what) {
      api.state = 'failed';
      statusLine.textContent = 'The game stopped: ' + what;
    },
  };
})();
