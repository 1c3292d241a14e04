// A sysop at qvxweb's page in headless Chromium, for the whole-program test
// (tests/qvxweb_test.cpp):
//
//   node qvxweb_browser.mjs URL TOKEN CALLER SCREEN_TEXT SCREENSHOT
//
// signs in with the login form, waits for the node list to show CALLER,
// opens that node, waits for its screen to show SCREEN_TEXT, takes a
// screenshot, then presses F2 in the page. Prints one line a step
// ("list: ...", "screen: ...", "keyboard: ...", "F2 sent"); exit status 0 when
// every step was seen, 1 when one was not, 77 when no browser can run here.
import { existsSync } from 'node:fs';
import { delimiter, join } from 'node:path';

const [url, token, caller, screenText, screenshot] = process.argv.slice(2);

function findChromium() {
  if (process.env.QVX_CHROMIUM) return process.env.QVX_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      if (existsSync(path)) return path;
    }
  }
  return null;
}

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (error) {
  console.log(`skip: playwright-core is not installed (scripts/setup installs it): ${error.message}`);
  process.exit(77);
}
const executablePath = findChromium();
if (!executablePath) {
  console.log('skip: no chromium on PATH (scripts/setup installs Debian\'s chromium)');
  process.exit(77);
}

let browser;
try {
  browser = await chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
} catch (error) {
  console.log(`skip: chromium does not start here: ${error.message.split('\n')[0]}`);
  process.exit(77);
}

// The page's terminal as text, row by row (run in the page).
const screenShows = (text) => {
  const buffer = term.buffer.active;   // eslint-disable-line no-undef
  const rows = [];
  for (let i = 0; i < buffer.length; ++i) rows.push(buffer.getLine(i).translateToString(true));
  return rows.join('\n').includes(text);
};

let status = 0;
try {
  const page = await browser.newPage({ viewport: { width: 1500, height: 900 } });
  page.setDefaultTimeout(15000);
  const first = await page.goto(url);
  console.log(`first answer: ${first.status()}`);
  await page.fill('#token', token);
  await Promise.all([page.waitForNavigation(), page.click('#signin')]);
  const row = page.locator('#nodes tbody tr', { hasText: caller });
  await row.waitFor();
  console.log(`list: ${(await row.innerText()).replace(/\s+/g, ' ').trim()}`);
  await row.click();
  await page.waitForFunction(screenShows, screenText);
  console.log(`screen: ${screenText}`);
  await page.screenshot({ path: screenshot });
  await page.click('#screen');
  await page.keyboard.press('F2');
  console.log('F2 sent');
  await page.waitForFunction(() => document.getElementById('keyboard').textContent.includes('You hold'));
  console.log(`keyboard: ${await page.textContent('#keyboard')}`);
  await page.waitForTimeout(500);
} catch (error) {
  console.log(`failed: ${error.message.split('\n')[0]}`);
  status = 1;
} finally {
  await browser.close();
}
process.exit(status);
