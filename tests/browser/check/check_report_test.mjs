// The HTML report of "korvane check" in Debian's chromium (headless, driven
// by puppeteer-core).  Run by run.sh inside a private network namespace.
//
// Environment: KORVANE (the korvane program), SCRIPTED_DEVICE (the scripted
// device of tests/check), WORK (a scratch directory), SCREENSHOTS (where
// the screenshot goes), CHROMIUM (the browser).
//
// Checks: korvane check --html against the scripted device with a wrong
// response namespace exits 1 and writes the page; the page loads with no
// request but its own file; it says how many rules failed, lists the
// failure first with its rule id and message, shows the device's tree and
// every rule; no script errors.  Screenshot: check-report.png at 1280x900.
import { check, run, start, until } from '../harness.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const puppeteer = require('puppeteer-core');

const env = process.env;
const work = env.WORK;
const shots = env.SCREENSHOTS;
fs.mkdirSync(shots, { recursive: true });





async function main() {
  const device = start('scripted device', '/usr/bin/python3',
    [env.SCRIPTED_DEVICE, '--fault', 'wrong-namespace']);
  const url = await until('the scripted device', () => {
    const m = device.out.match(/ready (http:\S+)/);
    return m ? m[1] : null;
  });
  const report = path.join(work, 'report.html');
  const run = start('korvane check', env.KORVANE, ['check', url, '--html', report]);
  const end = await run.exited;
  check(end.code === 1, 'korvane check exits 1 for a device with a failing rule (' +
    JSON.stringify(end) + ')');
  check(fs.existsSync(report), 'the report is written');

  const browser = await puppeteer.launch({
    executablePath: env.CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
      '--no-default-browser-check', '--disable-extensions', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    const pageErrors = [];
    const foreign = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('request', (r) => { if (r.url() !== 'file://' + report) foreign.push(r.url()); });
    await page.goto('file://' + report, { waitUntil: 'load' });
    check(foreign.length === 0, 'the page fetches nothing' + (foreign.length ? ': ' + foreign : ''));
    const title = await page.title();
    check(title === 'korvane check: Scripted Light', 'the title names the device (' + title + ')');
    const verdict = await page.$eval('#verdict', (e) => e.textContent);
    check(verdict === '1 rule failed', 'the verdict says one rule failed (' + verdict + ')');
    const first = await page.evaluate(() => document.querySelector('table').id);
    check(first === 'failures', 'the failures come first (' + first + ')');
    const row = await page.$eval('#failures tr.fail', (e) => e.textContent);
    check(row.includes('soap.response') && row.includes('urn:schemas-upnp-org:service:Wrong:1'),
      'the failure names its rule and what was seen (' + row + ')');
    const failColour = await page.$eval('#failures tr.fail td.st',
      (e) => getComputedStyle(e).color);
    check(failColour === 'rgb(198, 40, 40)', 'a failure is shown in red (' + failColour + ')');
    const tree = await page.$eval('#tree', (e) => e.textContent);
    check(tree.includes('Scripted Light') && tree.includes('action GetStatus') &&
      tree.includes('variable Status'), 'the device tree shows the device, actions and variables');
    const all = await page.$$eval('#all tr', (rows) => rows.length - 1);
    check(all > 60, 'every rule is listed (' + all + ')');
    const visible = await page.$eval('#failures', (e) => {
      const r = e.getBoundingClientRect();
      return r.top < window.innerHeight && r.height > 0;
    });
    check(visible, 'the failures are on the first screen');
    await page.screenshot({ path: path.join(shots, 'check-report.png') });
    check(pageErrors.length === 0, 'no script errors in the page' +
      (pageErrors.length ? ': ' + pageErrors.join('; ') : ''));
  } finally {
    await browser.close();
  }
}

await run(main);
