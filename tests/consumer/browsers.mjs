// browsers.mjs: opens each page in Debian's Chromium through playwright-core
// and writes what each page put in window.result, as one JSON list, to OUT.
//
//     node browsers.mjs OUT URL...
//
// The browser is $CHROMIUM, or chromium on PATH.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';

const [out, ...urls] = process.argv.slice(2);
const executablePath = process.env.CHROMIUM
  || execFileSync('sh', ['-c', 'command -v chromium'], {encoding: 'utf8'}).trim();
// without the background services off, Chromium calls out at every start
const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--enable-unsafe-swiftshader',
         '--use-angle=swiftshader'],
});
const results = [];
try {
  for (const url of urls) {
    const page = await browser.newPage();
    const logged = [];
    page.on('pageerror', e => logged.push(String(e)));
    await page.goto(url);
    try {
      await page.waitForFunction(() => window.result !== undefined, null, {timeout: 120000});
      results.push(JSON.parse(await page.evaluate(() => JSON.stringify(window.result))));
    } catch (e) {
      results.push({error: 'no result from ' + url + ': ' + e.message + ' ' + logged.join('; ')});
    }
    await page.close();
  }
} finally {
  await browser.close();
}
writeFileSync(out, JSON.stringify(results));
