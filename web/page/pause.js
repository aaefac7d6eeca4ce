// A hidden page pauses, and so does Pause.
// The game's clock stands still while the page is hidden or paused, and
// the sound with it; both go on where they stopped when it is shown again
// and not paused.  Nothing of the game changes: the machine stands still.
import { asleep, audio } from './audio.js';
import { page, ready, state } from './program.js';

export const pauseButton = document.getElementById('pause');
const pausedSign = document.getElementById('paused');
export let paused = false;
export function isHidden() {
  return document.visibilityState === 'hidden' || paused;
}
function stillOrNot() {
  const hidden = isHidden();
  if (ready) window.Module._tallybot_set_hidden(hidden ? 1 : 0);
  if (audio && !asleep) (hidden ? audio.suspend() : audio.resume()).catch(() => {});
  if (page.wake) page.wake();
}
document.addEventListener('visibilitychange', stillOrNot);
export function setPaused(on) {
  if (on === paused || (on && state !== 'running')) return;
  paused = on;
  pausedSign.hidden = !on;
  pauseButton.textContent = on ? 'Go on' : 'Pause';
  stillOrNot();
}
pauseButton.addEventListener('click', () => {
  setPaused(!paused);
  pauseButton.blur(); // Space and Enter go on to the game
});

