// Sound: the PC's speaker through an AudioWorklet.
// The program renders the samples (the same square-wave synthesis as in a
// terminal, following the game's clock the same way) in blocks, and an
// AudioWorklet plays them: a few blocks are queued, and each one played
// asks for the next.  Browsers start audio only after a key or a tap, so
// the first one opens it; until then the game is silent, its timing the
// same.  The mute button is remembered in the browser's storage.
import { soundOff } from './address.js';
import { isHidden } from './pause.js';
import { ready, state } from './program.js';
import { statusLine } from './screen.js';

export const soundButton = document.getElementById('sound');
const BlockSamples = 1024;
const QueuedBlocks = 3;
const MutedKey = 'tallybot-sound';
export let audio = null; // the AudioContext, once opened
let gain = null;
let analyser = null;
export let muted = false;
try {
  muted = window.localStorage.getItem(MutedKey) === 'off';
} catch (e) {
  muted = false;
}

function showSoundButton() {
  if (soundOff) {
    soundButton.textContent = 'Sound off (by the address)';
    soundButton.disabled = true;
    return;
  }
  soundButton.textContent = muted ? 'Sound off' : 'Sound on';
  soundButton.title = muted ? 'Turn the sound on' : 'Turn the sound off';
}
showSoundButton();
soundButton.addEventListener('click', () => {
  muted = !muted;
  try {
    window.localStorage.setItem(MutedKey, muted ? 'off' : 'on');
  } catch (e) {
    // The choice holds for this page only.
  }
  if (gain) gain.gain.value = muted ? 0 : 1;
  showSoundButton();
  soundButton.blur(); // Space and Enter go on to the game
  startAudio();
});

// The audio stops while the speaker is silent: an idle AudioContext and its
// worklet cost the browser several times what the game does.  After a
// second with nothing to play it is suspended and the program's stream
// stopped; the next sound the game queues asks for it again (wantAudio),
// and the stream starts afresh when the context runs, the sounds queued
// meanwhile on it as on a stream just opened (hosts/web/WebAudio.h).
const SleepAfter = 1000; // ms of silence
let speaker = null; // { prime, flush } once the audio is open
export let asleep = false; // suspended for silence
let streamStopped = true; // the program's stream waits for a start
let silentSince = null;

function fill(block) {
  const module = window.Module;
  const at = module._tallybot_audio_fill(block.length) >> 2;
  block.set(module.HEAPF32.subarray(at, at + block.length));
  if (!module._tallybot_audio_idle()) {
    silentSince = null;
  } else if (silentSince === null) {
    silentSince = performance.now();
  } else if (performance.now() - silentSince >= SleepAfter) {
    sleep();
  }
  return block;
}

function sleep() {
  if (asleep || !speaker) return;
  asleep = true;
  silentSince = null;
  streamStopped = true;
  window.Module._tallybot_audio_stop();
  speaker.flush();
  audio.suspend().catch(() => {});
}

// The program's stream starts (again) once the context runs.
function startStream() {
  if (!speaker || !streamStopped || audio.state !== 'running') return;
  streamStopped = false;
  window.Module._tallybot_audio_start(audio.sampleRate, BlockSamples);
  speaker.prime();
}

export function wakeAudio() {
  if (!asleep) return;
  asleep = false;
  if (!isHidden()) audio.resume().catch(() => {});
}

async function openAudio(context) {
  gain = context.createGain();
  gain.gain.value = muted ? 0 : 1;
  gain.connect(context.destination);
  if (context.audioWorklet) {
    await context.audioWorklet.addModule('sound.js');
    const node = new AudioWorkletNode(context, 'tallybot-speaker', {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
    });
    node.port.onmessage = (event) => {
      if (streamStopped) return; // a block of the stream before it stopped
      const block = fill(event.data);
      node.port.postMessage(block, [block.buffer]);
    };
    node.connect(gain);
    speaker = {
      prime() {
        for (let k = 0; k < QueuedBlocks; ++k) {
          const block = fill(new Float32Array(BlockSamples));
          node.port.postMessage(block, [block.buffer]);
        }
      },
      flush: () => node.port.postMessage('flush'),
    };
  } else {
    // No AudioWorklet (a page served over plain HTTP from another host):
    // the older ScriptProcessorNode, on the page's thread.
    const node = context.createScriptProcessor(BlockSamples, 0, 1);
    node.onaudioprocess = (event) => {
      if (streamStopped) event.outputBuffer.getChannelData(0).fill(0);
      else fill(event.outputBuffer.getChannelData(0));
    };
    node.connect(gain);
    speaker = { prime() {}, flush() {} };
  }
  // The stream's clock starts when the audio really runs.
  context.addEventListener('statechange', startStream);
  startStream();
  if (state === 'running') statusLine.textContent = '';
}

export function startAudio() {
  if (soundOff || !ready) return;
  if (audio) {
    if (audio.state === 'suspended' && !isHidden() && !asleep) audio.resume().catch(() => {});
    return;
  }
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return;
  try {
    audio = new Context({ latencyHint: 'interactive' });
  } catch (e) {
    return;
  }
  if (audio.state === 'suspended') audio.resume().catch(() => {});
  openAudio(audio).catch((error) => console.warn('No sound:', error));
}
window.addEventListener('pointerup', startAudio, true);

// The loudest sample of the last 256 (5 ms or so) that reached the speakers.
function soundLevel() {
  if (!audio || !gain) return 0;
  if (!analyser) {
    analyser = audio.createAnalyser();
    analyser.fftSize = 256;
    gain.connect(analyser);
  }
  const samples = new Float32Array(analyser.fftSize);
  analyser.getFloatTimeDomainData(samples);
  return samples.reduce((peak, s) => Math.max(peak, Math.abs(s)), 0);
}


export const soundState = () => ({
  muted, off: soundOff, running: !!audio && audio.state === 'running', asleep, level: soundLevel(),
});
