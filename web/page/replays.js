// Replays: the run's own saved, one dropped on the page or named by the
// address shown.
import { DroppedKey, DroppedNameKey, ReplayPath, dropped, replayName, replayUrl } from './address.js';
import { ready } from './program.js';
import { statusLine } from './screen.js';

export const save = document.getElementById('save');
// Bytes as a string of the characters 0 to 255, and back.
export const textOfBytes = (bytes) => {
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return text;
};
const bytesOfText = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0) & 255);

// The replay of the run so far, complete, as the program gives it.
export function recordedReplay() {
  if (!ready) return new Uint8Array(0);
  const at = window.Module._tallybot_replay_text();
  return window.Module.HEAPU8.slice(at, at + window.Module._tallybot_replay_size());
}
save.addEventListener('click', () => {
  const bytes = recordedReplay();
  if (bytes.length === 0) return;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  link.download = 'tallybot.rep';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
});

// A file dropped on the page is shown as a replay, from the start.
window.addEventListener('dragover', (event) => {
  if (event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files')) event.preventDefault();
});
window.addEventListener('drop', (event) => {
  const file = event.dataTransfer && event.dataTransfer.files[0];
  if (!file) return;
  event.preventDefault();
  file.arrayBuffer().then((buffer) => {
    window.sessionStorage.setItem(DroppedKey, textOfBytes(new Uint8Array(buffer)));
    window.sessionStorage.setItem(DroppedNameKey, file.name);
    window.location.reload();
  }).catch((error) => {
    statusLine.textContent = 'The replay cannot be read: ' + error.message;
  });
});

// Why the replay could not be fetched, in the page's words, or ''.
export let replayTrouble = '';
// The program's refusal of the replay it was given, in the page's words:
// the replay named as the player gave it, its line where the program
// names one.
export function replayFault(message) {
  // The program's "tallybot: FILE: LINE: what", the file being the page's copy.
  const text = message.replace(/^tallybot: /, '').replace(`${ReplayPath}: `, '');
  const line = /^(\d+): (.*)$/.exec(text);
  if (line) return `The replay ${replayName} cannot be shown: line ${line[1]}: ${line[2]}.`;
  return `The replay ${replayName} cannot be shown: ${text.split(ReplayPath).join('the file')}`;
}

// Puts the replay to show into the program's files before it starts; one
// that cannot be fetched is left out, and the page says why.
export function loadReplay(module) {
  module.addRunDependency('replay');
  const bytes = dropped !== null ? Promise.resolve(bytesOfText(dropped))
    : fetch(replayUrl).catch(() => {
      throw new Error(`The replay at ${replayUrl} cannot be read: the server cannot be reached.`);
    }).then((response) => {
      if (!response.ok) {
        throw new Error(`The replay at ${replayUrl} cannot be read: the server answered HTTP ${response.status}` +
          `${response.statusText ? ' ' + response.statusText : ''}.`);
      }
      return response.arrayBuffer();
    }).then((buffer) => new Uint8Array(buffer));
  bytes.then((data) => {
    try { module.FS.mkdir('/replay'); } catch (e) { /* there already */ }
    module.FS.writeFile(ReplayPath, data);
  }).catch((error) => {
    replayTrouble = error.message;
  }).finally(() => module.removeRunDependency('replay'));
}
