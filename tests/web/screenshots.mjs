// The README's pictures of the page: a game a few seconds in, in a 1280x720
// window and in a 390x844 phone window with touch (three device pixels to
// the CSS pixel), as PNG files in docs/, taken as the blink turns lit.  Not
// a test.
//
//   node tests/web/screenshots.mjs [SITE]      (SITE: build/web/site)
import path from 'node:path';

import { hasBoard, hasTitle, launch, repo, serve, waitForScreen } from './harness.mjs';

const site = path.resolve(process.argv[2] || path.join(repo, 'build', 'web', 'site'));
const server = await serve(site);
try {
  for (const [name, options, press] of [
    ['page-1280x720.png', { viewport: { width: 1280, height: 720 } }, (page) => page.keyboard.press('Space')],
    ['page-390x844.png', { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
      (page) => page.getByRole('button', { name: 'Space', exact: true }).tap()],
  ]) {
    const browser = await launch(options);
    try {
      const page = await browser.context.newPage();
      await page.goto(server.url + '?seed=3');
      await waitForScreen(page, hasTitle, 'the title');
      await press(page);
      await waitForScreen(page, hasBoard, 'the board');
      await page.waitForTimeout(6000);
      // At the start of a lit half of the blink, so that a picture made
      // again shows the blinking cells as the last one did.
      await page.waitForFunction(() => !window.tallybot.blink());
      await page.waitForFunction(() => window.tallybot.blink());
      await page.screenshot({ path: path.join(repo, 'docs', name) });
    } finally {
      await browser.close();
    }
  }
} finally {
  await server.close();
}
