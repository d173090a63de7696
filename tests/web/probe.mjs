import { readFileSync } from 'node:fs';
import { launch, serve, sleep, started } from './harness.mjs';
const site = process.argv[2];
const rec = process.argv[3];
const server = await serve(site);
const browser = await launch();
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
const page = await context.newPage();
page.on('console', (m) => console.log('console:', m.text()));
page.on('pageerror', (e) => console.log('error:', e.message));
await page.goto(`${server.url}#replay=${readFileSync(rec).toString('base64url')}`);
await started(page);
for (let i = 0; i < 12; i++) {
  await sleep(1000);
  console.log(i, await page.evaluate(() => document.getElementById('notice').textContent), await page.evaluate(() => window.quandelmorix.ended()));
}
await browser.close();
server.close?.();
process.exit(0);
