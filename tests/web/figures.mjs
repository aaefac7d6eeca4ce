// Figures for the browser build, printed as a table: the size of what the
// page loads, the time from navigation to the title, and the CPU the tab
// uses while the game waits.  Not a test: nothing here passes or fails.
//
//   node tests/web/figures.mjs [SITE]      (SITE: build/web/site)
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';

import { launch, repo, serve } from './harness.mjs';

const site = path.resolve(process.argv[2] || path.join(repo, 'build', 'web', 'site'));
const Loads = 5;
const IdleSeconds = 10;

const size = (name) => statSync(path.join(site, name)).size;
const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;

const rows = [];
rows.push(['tallybot.wasm + tallybot.js', kib(size('tallybot.wasm') + size('tallybot.js'))]);
rows.push(['whole site (with xterm.js)', kib(readdirSync(site).reduce((sum, name) => sum + size(name), 0))]);

const server = await serve(site);
const browser = await launch();
try {
  // From the start of navigation to the title on the screen, by the page's clock.
  const times = [];
  for (let i = 0; i < Loads; ++i) {
    const page = await browser.context.newPage();
    await page.goto(server.url, { waitUntil: 'commit' });
    await page.waitForFunction(
      () => window.tallybot && (window.tallybot.screen() || '').includes('T A L L Y B O T'),
      null, { polling: 'raf', timeout: 20000 });
    times.push(await page.evaluate(() => performance.now()));
    await page.close();
  }
  times.sort((a, b) => a - b);
  rows.push([`load to title, fastest of ${Loads}`, `${Math.round(times[0])} ms`]);
  rows.push([`load to title, median of ${Loads}`, `${Math.round(times[Math.floor(Loads / 2)])} ms`]);
  rows.push([`load to title, slowest of ${Loads}`, `${Math.round(times[Loads - 1])} ms`]);

  // CPU of the page's renderer process while the game waits: at the title
  // for a key, then during play (a tick every 0.15 s) for comparison.
  const cdp = await browser.context.browser()?.newBrowserCDPSession?.();
  const page = await browser.context.newPage();
  await page.goto(server.url + '?sound=off');
  await page.waitForFunction(() => window.tallybot && (window.tallybot.screen() || '').includes('T A L L Y B O T'));
  const pageCdp = await browser.context.newCDPSession(page);
  await pageCdp.send('Performance.enable');
  async function busySeconds() {
    const { metrics } = await pageCdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration').value;
  }
  async function rendererCpu() {
    if (!cdp) return null;
    const info = await cdp.send('SystemInfo.getProcessInfo');
    return info.processInfo.filter((p) => p.type === 'renderer').reduce((sum, p) => sum + p.cpuTime, 0);
  }
  async function measure(label) {
    const cpu0 = await rendererCpu();
    const busy0 = await busySeconds();
    const t0 = Date.now();
    await page.waitForTimeout(IdleSeconds * 1000);
    const seconds = (Date.now() - t0) / 1000;
    const busy = ((await busySeconds()) - busy0) / seconds;
    rows.push([`${label}: main-thread tasks`, `${(busy * 100).toFixed(2)} % of a core`]);
    if (cpu0 !== null) {
      const cpu = ((await rendererCpu()) - cpu0) / seconds;
      rows.push([`${label}: renderer processes`, `${(cpu * 100).toFixed(2)} % of a core`]);
    }
  }
  await measure(`waiting at the title (${IdleSeconds} s)`);
  await page.keyboard.press('Space');
  await page.waitForTimeout(9000); // the intro tune
  await measure(`playing, standing still (${IdleSeconds} s)`);
  await page.close();
} finally {
  await browser.close();
  await server.close();
}

const width = Math.max(...rows.map((r) => r[0].length));
for (const [what, figure] of rows) console.log(`${what.padEnd(width)}  ${figure}`);
