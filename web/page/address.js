// The address's options (page.js lists them), read once as the page loads,
// and the command line they make for the program; and the replay to show.
const params = new URLSearchParams(window.location.search);
export const addressFaults = [];
// The value of the option name, or null when the address has none or one
// that check refuses (said with takes, what the page takes).
function option(name, check, takes) {
  if (!params.has(name)) return null;
  const value = params.get(name);
  if (check(value)) return value;
  addressFaults.push(`?${name}=${value} is not an option the page takes: ${takes}.`);
  return null;
}
const oneOf = (...values) => (value) => values.includes(value);
const seed = option('seed', (v) => /^\d{1,10}$/.test(v) && Number(v) <= 4294967295,
  'the seed is a whole number from 0 to 4294967295');
const display = option('display', oneOf('mono', 'color', 'palette'), 'the display is mono, color or palette');
export const soundOff = option('sound', oneOf('off', 'on'), 'sound is off or on') === 'off';
// The speed: decimal digits with at most one point, from 0.01 to 1000 (a
// game slower than that would take days).
export const speed = option('speed', (v) => v.length <= 20 && /^(\d+\.?\d*|\.\d+)$/.test(v) && Number(v) >= 0.01 && Number(v) <= 1000,
  'the speed is a number from 0.01 to 1000, such as 2 or 0.5');
export const paintOff = option('paint', oneOf('off', 'on'), 'painting is off or on') === 'off';
const keyChoice = option('keys', oneOf('pc', 'vi', 'wasd'), 'the keys are pc, vi (h j k l) or wasd (w a s d)');
export const replayUrl = option('replay', (v) => v !== '', 'the replay is the address of a replay file');

// An option the page does not know is said too, rather than left unread.
const Known = ['seed', 'display', 'sound', 'speed', 'paint', 'keys', 'replay'];
for (const name of new Set(params.keys())) {
  if (!Known.includes(name)) {
    addressFaults.push(`?${name} is not an option the page takes: it takes ${Known.slice(0, -1).join(', ')} and ${Known.at(-1)}.`);
  }
}

export const args = [];
if (soundOff) args.push('--no-sound');

// A replay to show: one dropped on the page (kept for the reload that
// shows it) before one the address names.
export const ReplayPath = '/replay/shown.rep';
export const DroppedKey = 'tallybot.dropped-replay';
export const DroppedNameKey = 'tallybot.dropped-replay-name';
export let dropped = null;
let droppedName = '';
try {
  dropped = window.sessionStorage.getItem(DroppedKey);
  droppedName = window.sessionStorage.getItem(DroppedNameKey) || 'dropped on the page';
  window.sessionStorage.removeItem(DroppedKey);
  window.sessionStorage.removeItem(DroppedNameKey);
} catch (e) {
  dropped = null;
}
export const replaying = dropped !== null || !!replayUrl;
// The replay as the player named it.
export const replayName = dropped !== null ? `'${droppedName}'` : `at ${replayUrl}`;
// A replay holds its own seed and display.
if (replaying) args.push('--replay', ReplayPath);
if (seed !== null && !replaying) args.push('--seed', seed);
if (display !== null && !replaying) args.push('--display=' + display);
if (keyChoice !== null && !replaying) args.push('--keys=' + keyChoice);

