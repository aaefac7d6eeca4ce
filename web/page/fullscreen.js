// Full screen: the page's own element; the screen is sized again to it.
import { layout, offer } from './screen.js';

const fullButton = document.getElementById('full');
const fullScreen = () => !!document.fullscreenElement;
export function toggleFullScreen() {
  if (fullScreen()) document.exitFullscreen().catch(() => {});
  else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen().catch(() => {});
}
if (!document.documentElement.requestFullscreen) offer(fullButton, false);
fullButton.addEventListener('click', () => {
  toggleFullScreen();
  fullButton.blur();
});
document.addEventListener('fullscreenchange', () => {
  fullButton.textContent = fullScreen() ? 'Leave full screen' : 'Full screen';
  layout();
});

