// The page of "korvane web" in Debian's chromium (headless, driven by
// puppeteer-core), against real devices: the two example lights of this
// repository and the GUPnP light peer.  Run by run.sh inside a private
// network namespace; nothing leaves it.
//
// Environment: KORVANE (the korvane program), BINARY_LIGHT, DIMMABLE_LIGHT,
// GUPNP_LIGHT (the devices), WORK (a scratch directory), SCREENSHOTS (where
// the screenshots go), CHROMIUM (the browser).
//
// Checks, in order: a request without the token and one with a foreign
// Host get 403; the list shows all three devices; a device named with
// markup is shown as text, in the list, on its page and in its check report
// (which shows its failures first, in red); the binary light's check report
// shows the counts and the rules, grouped by area, of korvane check --json
// on it (no failure); SetTarget from the binary light's form switches the
// light (its own output says so) and the Status event appears in the log;
// an out-of-range value is refused in the page with korvane call's message;
// the binary light leaves the list after its byebye.  Screenshots: the
// list, a device page, a check report and the event log at 1280x800, the
// list, a device page and a check report at 375x812.
import { check, run as runTests, start, until } from '../harness.mjs';
import { execFile } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const puppeteer = require('puppeteer-core');

const env = process.env;
const work = env.WORK;
const shots = env.SCREENSHOTS;
fs.mkdirSync(shots, { recursive: true });

function log(...a) { console.log('[web]', ...a); }



function get(url, headers) {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const req = http.request({ host: u.hostname, port: u.port, path: u.pathname + u.search,
      headers: headers || {} }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body, headers: res.headers }));
    });
    req.on('error', reject);
    req.end();
  });
}

function run(program, args) {
  return new Promise((resolve) => {
    execFile(program, args, { timeout: 60000 }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code : 0, stdout, stderr }));
  });
}

// Subscribes the service card from the page and waits for its badge.
async function subscribe(page, card) {
  const already = await page.$eval(card + ' [data-role="subscription"]',
    (e) => e.textContent.includes('subscribed'));
  if (already) return;
  await page.click(card + ' button[data-role="subscribe"]');
  await until('the subscription', () => page.$eval(card + ' [data-role="subscription"]',
    (e) => e.textContent.includes('subscribed')));
}

// Submits an action form and waits for its answer.
async function callForm(page, form) {
  await page.$eval(form + ' [data-role="outcome"]', (e) => { e.textContent = ''; });
  await page.click(form + ' button[type="submit"]');
  await until('the answer of ' + form, () => page.$eval(form + ' [data-role="outcome"]',
    (e) => e.textContent.includes('done')));
}

// Clicks the check button of the device page on screen and waits for the
// report (a check takes a few seconds; generously allowed for).  Returns
// the server's answer and what the page shows of it.
async function checkFromPage(page) {
  const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/check',
    { timeout: 180000 });
  await page.click('#check-button');
  const server = await (await answer).json();
  await until('the check report', () => page.$('#check-summary'), 120);
  const shown = await page.evaluate(() => {
    const rowOf = (tr) => ({
      id: tr.dataset.id, area: tr.dataset.area, status: tr.dataset.status,
      badge: tr.querySelector('.badge').textContent,
      color: getComputedStyle(tr.querySelector('.badge')).color,
      message: tr.querySelector('td.what > div').textContent,
    });
    const report = document.getElementById('check-report');
    const summary = document.getElementById('check-summary');
    const counts = {};
    for (const c of summary.querySelectorAll('[data-count]')) counts[c.dataset.count] = parseInt(c.textContent, 10);
    return {
      verdict: summary.querySelector('.verdict-word').textContent,
      text: summary.textContent,
      counts,
      attention: [...report.querySelectorAll('table.attention tr.rule')].map(rowOf),
      areas: [...report.querySelectorAll('details.area')].map((d) => ({
        area: d.dataset.area, open: d.open, rows: [...d.querySelectorAll('tr.rule')].map(rowOf),
      })),
    };
  });
  return { server, shown };
}

// What is wrong in how the page shows the checker's answer: the counts of
// its summary line, every rule line once in the group of its area (areas in
// the checker's order, failures first within each), and the failures and
// warnings on top, failures first.
const kSeverity = { fail: 0, warn: 1, skip: 2, pass: 3 };
const kAreaOrder = ['ssdp', 'description', 'scpd', 'soap', 'gena', 'http'];
function reportProblems(server, shown) {
  const problems = [];
  if (!server.ok) return ['the check did not run: ' + server.message];
  const rules = server.lines.filter((l) => l.kind === 'rule');
  const summary = server.lines.find((l) => l.kind === 'summary');
  if (!summary) return ['no summary line from the checker'];
  for (const k of ['pass', 'warn', 'fail', 'skip'])
    if (shown.counts[k] !== summary[k]) problems.push(k + ' shown ' + shown.counts[k] + ', reported ' + summary[k]);
  const key = (l) => l.area + ' ' + l.id + ' ' + l.status + ' ' + l.message;
  const rows = shown.areas.flatMap((a) => a.rows);
  const want = rules.map(key).sort(), got = rows.map(key).sort();
  if (JSON.stringify(want) !== JSON.stringify(got))
    problems.push('the rows (' + got.length + ') are not the rule lines (' + want.length + ')');
  for (const a of shown.areas) {
    if (a.rows.some((r) => r.area !== a.area)) problems.push('a row of another area under ' + a.area);
    const order = a.rows.map((r) => kSeverity[r.status]);
    if (order.some((v, i) => i && v < order[i - 1])) problems.push('the rows of ' + a.area + ' are not failures first');
    if (a.rows.some((r) => r.badge !== r.status.toUpperCase())) problems.push('a badge is not its status');
  }
  const areas = shown.areas.map((a) => a.area);
  if (JSON.stringify(areas) !== JSON.stringify(kAreaOrder.filter((a) => areas.includes(a))) ||
      new Set(areas).size !== areas.length)
    problems.push('the areas are out of order: ' + areas.join(','));
  const bad = rules.filter((l) => l.status === 'fail' || l.status === 'warn');
  const top = shown.attention.map((r) => kSeverity[r.status]);
  if (JSON.stringify(bad.map(key).sort()) !== JSON.stringify(shown.attention.map(key).sort()) ||
      top.some((v, i) => i && v < top[i - 1]))
    problems.push('the failures and warnings on top are not every one of them, failures first');
  return problems;
}

async function main() {
  const binary = start('binary-light', env.BINARY_LIGHT, ['--max-age', '100']);
  const dimmable = start('dimmable-light', env.DIMMABLE_LIGHT, []);
  const gupnp = start('gupnp-light', env.GUPNP_LIGHT, ['--interface', 'lo']);
  // A device whose name is markup: the page must show it as text.
  const hostileName = '<img src=x onerror="window.pwned=1"><b>Evil</b> & "Light"';
  const hostile = start('hostile light', env.GUPNP_LIGHT, ['--interface', 'lo',
    '--udn', 'uuid:6b6f7276-616e-4550-8565-686f7374696c', '--name', hostileName]);
  await until('the binary light', () => binary.out.includes('ready'));
  await until('the GUPnP light', () => gupnp.out.includes('ready '));
  await until('the hostile light', () => hostile.out.includes('ready '));
  const web = start('korvane web', env.KORVANE,
    ['web', '--listen', '127.0.0.1:0', '--duration', '15', '--log-dir', path.join(work, 'logs')]);
  const url = await until('the URL', () => {
    const m = /^(http:\/\/\S+\?token=[0-9a-f]{32})$/m.exec(web.out);
    return m && m[1];
  });
  log('page at', url);
  const base = new URL(url);
  const token = base.searchParams.get('token');

  // The guard.
  const noToken = await get(base.origin + '/api/devices');
  check(noToken.status === 403, 'a request without the token gets 403 (' + noToken.status + ')');
  const wrongToken = await get(base.origin + '/api/devices?token=' + '0'.repeat(32));
  check(wrongToken.status === 403, 'a request with a wrong token gets 403 (' + wrongToken.status + ')');
  const foreign = await get(url, { Host: 'rebound.example:' + base.port });
  check(foreign.status === 403, 'a request with a foreign Host gets 403 (' + foreign.status + ')');
  const good = await get(url);
  check(good.status === 302 && good.headers.location === '/' &&
    new RegExp('korvane_token_' + base.port + '=' + token + ';.*HttpOnly')
      .test((good.headers['set-cookie'] || []).join('\n')),
    'the URL with the token sets the cookie and leads on to the address without it (' +
      good.status + ')');
  const local = await get(base.origin + '/api/devices?token=' + token,
    { Host: 'localhost:' + base.port });
  check(local.status === 200, 'Host localhost with the port is accepted (' + local.status + ')');

  const browser = await puppeteer.launch({
    executablePath: env.CHROMIUM,
    headless: true,
    protocolTimeout: 60000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
      '--no-default-browser-check', '--disable-extensions', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
    await page.setViewport({ width: 1280, height: 800 });
    await page.goto(url, { waitUntil: 'load' });
    // A second tab follows the event stream, as a page does, for the
    // subscriptions' renewals (15 s asked for: renewed after about 7 s).
    const watcher = await browser.newPage();
    await watcher.goto(base.origin + '/#events', { waitUntil: 'load' });
    await watcher.evaluate(() => {
      window.subscriptionNews = [];
      new EventSource('api/stream').addEventListener('subscription',
        (m) => window.subscriptionNews.push(JSON.parse(m.data)));
    });
    await page.bringToFront();

    const names = ['Korvane Binary Light', 'Korvane Dimmable Light', 'GUPnP Peer Light'];
    const listed = () => page.$$eval('#devices td.name a', (as) => as.map((a) => a.textContent));
    await until('all three devices in the list', async () => {
      const l = await listed();
      return names.every((n) => l.includes(n));
    });
    check(true, 'the list shows the binary light, the dimmable light and the GUPnP light');
    await until('the hostile light in the list', async () => (await listed()).includes(hostileName));
    const injected = await page.evaluate(() => ({
      pwned: window.pwned === 1,
      markup: document.querySelectorAll('#devices img, #devices b').length,
    }));
    check(!injected.pwned && injected.markup === 0,
      'a device named with markup is listed by its name as text, nothing of it runs');
    await page.screenshot({ path: path.join(shots, 'devices.png') });

    // A phone's width (the page is reloaded for it).
    const allListed = async () => {
      const l = await listed();
      return names.every((n) => l.includes(n));
    };
    await page.setViewport({ width: 375, height: 812, isMobile: true, deviceScaleFactor: 1 });
    await until('the list at a phone width', allListed);
    await page.screenshot({ path: path.join(shots, 'devices-phone.png') });
    await page.setViewport({ width: 1280, height: 800 });
    await until('the list again', allListed);

    await page.evaluate((n) => [...document.querySelectorAll('#devices td.name a')]
      .find((x) => x.textContent === n).click(), hostileName);
    await page.waitForSelector('form[data-action="SetTarget"]');
    const title = await page.$eval('#device-title', (h) => ({ text: h.textContent, children: h.children.length }));
    check(title.text === hostileName && title.children === 0 &&
      !(await page.evaluate(() => window.pwned === 1)), "the hostile device's page shows its name as text");
    // Its check report: the GUPnP light accepts actions with wrong
    // arguments, so failures are shown, first and in red; its name in the
    // report is text too.
    const checker = /^\s+check\b/m.test((await run(env.KORVANE, ['--help'])).stdout);
    if (checker) {
      const { server, shown } = await checkFromPage(page);
      const problems = reportProblems(server, shown);
      check(problems.length === 0, 'the check report of the hostile light shows the checker\'s answer: ' +
        'its counts, every rule grouped by area, failures first (' + (problems.join('; ') || shown.text) + ')');
      const failures = server.ok ? server.lines.filter((l) => l.status === 'fail').length : -1;
      check(failures > 0 && shown.verdict === 'FAIL' && shown.counts.fail === failures &&
        shown.text.includes(failures + ' failed') && shown.attention[0].status === 'fail' &&
        shown.attention[0].color === 'rgb(198, 40, 40)',
      'its ' + failures + ' failures (' + shown.attention.map((r) => r.id).join(', ') + ') are counted and on top, in red');
      const named = shown.areas.flatMap((a) => a.rows).find((r) => r.id === 'description.friendly-name');
      const markup = await page.evaluate(() => ({
        pwned: window.pwned === 1, elements: document.querySelectorAll('#check img, #check b').length }));
      check(named && named.message === 'friendlyName "' + hostileName + '"' && !markup.pwned && markup.elements === 0,
        'the report shows the markup of its name as text (' + (named && named.message) + ')');
      // Its failing area opened, for the screenshot: the report down to the
      // end of its card.
      await page.click('details.area[data-area="soap"] > summary');
      check(await page.$eval('details.area[data-area="soap"]', (d) => d.open &&
        d.querySelector('tr.rule').getBoundingClientRect().height > 0),
      'a click on an area shows its rules');
      const bottom = await page.$eval('#check', (c) => c.getBoundingClientRect().bottom + window.scrollY);
      await page.setViewport({ width: 1280, height: Math.min(Math.ceil(bottom) + 16, 4000) });
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: path.join(shots, 'check.png') });
      // At a phone's width (the page is reloaded for it, so checked again).
      await page.setViewport({ width: 375, height: 812, isMobile: true, deviceScaleFactor: 1 });
      await page.waitForSelector('#check-button:not([disabled])');
      const phone = await checkFromPage(page);
      check(reportProblems(phone.server, phone.shown).length === 0, 'the report at a phone width too');
      await page.click('details.area[data-area="soap"] > summary');
      const phoneBottom = await page.$eval('#check', (c) => c.getBoundingClientRect().bottom + window.scrollY);
      await page.setViewport({ width: 375, height: Math.min(Math.ceil(phoneBottom) + 16, 4000), isMobile: true,
        deviceScaleFactor: 1 });
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: path.join(shots, 'check-phone.png') });
      await page.setViewport({ width: 1280, height: 800 });
    }
    await page.goto(base.origin + '/#', { waitUntil: 'load' });
    await until('the list', allListed);

    // The binary light's page: subscribe, switch it on from the form.
    await page.evaluate(() => {
      const a = [...document.querySelectorAll('#devices td.name a')]
        .find((x) => x.textContent === 'Korvane Binary Light');
      a.click();
    });
    await page.waitForSelector('form[data-action="SetTarget"]');
    // The checker's button: there when korvane has "check", else it says
    // it is unavailable (and the endpoint answers 501).
    const button = await page.$eval('#check-button', (b) => ({ disabled: b.disabled, text: b.textContent }));
    const endpoint = (await get(base.origin + '/api/check?udn=x&token=' + token)).status;
    check(checker ? !button.disabled : button.disabled && /unavailable/.test(button.text) && endpoint === 501,
      'the check button ' + (checker ? 'runs korvane check' : 'says the checker is unavailable') +
      ' (' + button.text + ', ' + endpoint + ')');
    if (checker) {
      // The report of the binary light, which passes every rule, against
      // korvane check --json run here on the same device (the alive rules
      // aside: they depend on whether an advertisement fell into the run).
      const { server, shown } = await checkFromPage(page);
      const problems = reportProblems(server, shown);
      check(problems.length === 0, 'the check report of the binary light shows the checker\'s answer: ' +
        'its counts, every rule grouped by area, failures first (' + (problems.join('; ') || shown.text) + ')');
      check(shown.verdict === 'PASS' && shown.counts.fail === 0 && shown.text.includes('0 failed') &&
        shown.counts.pass > 0 && shown.areas.length === kAreaOrder.length,
      'the binary light passes: "' + shown.text + '"');
      const location = await page.evaluate(async () => {
        const d = await (await fetch('api/devices')).json();
        return d.roots.find((x) => x.devices[0].friendly_name === 'Korvane Binary Light').location;
      });
      const cli = await run(env.KORVANE, ['check', '--json', '--log-dir', path.join(work, 'logs'), location]);
      const cliLines = cli.stdout.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
      const steady = (l) => l.kind === 'rule' && !l.id.startsWith('ssdp.alive-');
      const fromTool = cliLines.filter(steady).map((l) => l.id + ' ' + l.status).sort();
      const fromPage = shown.areas.flatMap((a) => a.rows).filter((l) => !l.id.startsWith('ssdp.alive-'))
        .map((l) => l.id + ' ' + l.status).sort();
      const cliSummary = cliLines.find((l) => l.kind === 'summary') || {};
      check(cli.code === 0 && cliSummary.fail === 0 && fromTool.length > 0 &&
        JSON.stringify(fromTool) === JSON.stringify(fromPage),
      'the page shows the results of korvane check --json on the same device (' + fromPage.length +
        ' rules besides the alive ones; the tool: ' + cliSummary.pass + ' pass, ' + cliSummary.warn + ' warn, ' +
        cliSummary.fail + ' fail, ' + cliSummary.skip + ' skip)');
    }

    const service = '.service[data-service="urn:upnp-org:serviceId:SwitchPower"]';
    await page.click(service + ' button[data-role="subscribe"]');
    await until('the subscription', () => page.$eval(service + ' [data-role="subscription"]',
      (e) => e.textContent.includes('subscribed')));
    await until('the initial event', () => page.$$eval('#device-log tr[data-variable="Status"]',
      (rows) => rows.length > 0));
    check(true, 'subscribing from the page brings the initial event into the log');

    const form = service + ' form[data-action="SetTarget"]';
    const box = await page.$(form + ' input[type="checkbox"]');
    if (!(await box.evaluate((b) => b.checked))) await box.click();
    await page.click(form + ' button[type="submit"]');
    await until('the answer to SetTarget', () => page.$eval(form + ' [data-role="outcome"]',
      (e) => e.textContent.includes('done')));
    await until('the light to say it is on', () =>
      binary.out.includes('SetTarget newTargetValue=1: the light is on'));
    check(true, 'SetTarget from the form switches the light on (the light says so)');
    await until('the Status event', () => page.$$eval('#device-log tr[data-variable="Status"]',
      (rows) => rows.some((r) => r.lastChild.textContent === '1')));
    check(true, 'the Status event (1) appears in the log');
    // A few more changes, so that the plot has something to draw.
    for (const on of [false, true]) {
      const b = await page.$(form + ' input[type="checkbox"]');
      if ((await b.evaluate((x) => x.checked)) !== on) await b.click();
      await page.click(form + ' button[type="submit"]');
      await until('answer', () => page.$eval(form + ' [data-role="outcome"]',
        (e) => e.textContent.includes('done')));
    }
    await until('three Status events after the first', () =>
      page.$$eval('#device-log tr[data-variable="Status"]', (rows) => rows.length >= 4));
    const statusValue = await page.$eval(service + ' tr[data-variable="Status"] [data-role="value"]',
      (e) => e.firstChild.textContent);
    check(statusValue === '1', 'the Status variable shows the value of the last event (' + statusValue + ')');
    await page.screenshot({ path: path.join(shots, 'device.png'), fullPage: true });
    await page.setViewport({ width: 375, height: 812, isMobile: true, deviceScaleFactor: 1 });
    await until('the device page at a phone width', () =>
      page.$$eval('#device-log tr[data-variable="Status"]', (rows) => rows.length >= 4));
    // The whole page: the viewport as tall as the page (same width, no reload).
    const tall = await page.evaluate(() => document.documentElement.scrollHeight);
    await page.setViewport({ width: 375, height: Math.min(tall, 4000), isMobile: true, deviceScaleFactor: 1 });
    await page.screenshot({ path: path.join(shots, 'device-phone.png') });
    await page.setViewport({ width: 1280, height: 800 });


    // An out-of-range value: refused in the page with the tool's message.
    const dimmableRoot = await page.evaluate(async () => {
      const r = await fetch('api/devices');
      const d = await r.json();
      return d.roots.find((x) => x.devices[0].friendly_name === 'Korvane Dimmable Light');
    });
    await page.goto(base.origin + '/#device=' + encodeURIComponent(dimmableRoot.udn), { waitUntil: 'load' });
    const level = 'form[data-action="SetLoadLevelTarget"]';
    await page.waitForSelector(level);
    const input = await page.$(level + ' input');
    await input.click({ clickCount: 3 });
    await input.type('150');
    await page.click(level + ' button[type="submit"]');
    const refusal = await until('the refusal', () => page.$eval(level + ' [data-role="outcome"]',
      (e) => (e.querySelector('.refusal') || {}).textContent));
    const tool = await run(env.KORVANE, ['call', '--log-dir', path.join(work, 'logs'),
      dimmableRoot.location, 'Dimming', 'SetLoadLevelTarget', 'newLoadlevelTarget=150']);
    const toolMessage = tool.stderr.trim().replace(/^korvane: /, '');
    log('page:', refusal, '| tool:', toolMessage, '(exit ' + tool.code + ')');
    check(tool.code === 2 && refusal === toolMessage,
      'an out-of-range value is refused in the page with the message of korvane call');
    // What is typed is what is checked: white space and a sign, as the tool
    // reads them.
    await input.click({ clickCount: 3 });
    await page.keyboard.press('Backspace');
    await input.type(' +150');
    await page.click(level + ' button[type="submit"]');
    const signed = await until('the refusal of " +150"', () => page.$eval(level + ' [data-role="outcome"]',
      (e) => { const r = e.querySelector('.refusal'); return r && r.textContent.includes('+') && r.textContent; }));
    const toolSigned = await run(env.KORVANE, ['call', '--log-dir', path.join(work, 'logs'),
      dimmableRoot.location, 'Dimming', 'SetLoadLevelTarget', 'newLoadlevelTarget= +150']);
    const toolSignedMessage = toolSigned.stderr.trim().replace(/^korvane: /, '');
    log('page:', signed, '| tool:', toolSignedMessage, '(exit ' + toolSigned.code + ')');
    check(toolSigned.code === 2 && signed === toolSignedMessage,
      'a value with white space and a sign is refused in the page with the message of korvane call');
    check(!dimmable.out.includes('SetLoadLevelTarget'), 'nothing was sent to the dimmable light');
    // The server's own check refuses the same value when the page's is skipped.
    const server = await page.evaluate(async (udn) => {
      const r = await fetch('api/call', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ udn, service_id: 'urn:upnp-org:serviceId:Dimming',
          action: 'SetLoadLevelTarget', arguments: [['newLoadlevelTarget', '150']] }) });
      return r.json();
    }, dimmableRoot.udn);
    check(server.ok === false && server.message === toolMessage,
      'the server refuses it too, with the same message');

    // A numeric variable over time: the dimmable light fades its level in
    // steps of 10, one event each.
    const dimming = '.service[data-service="urn:upnp-org:serviceId:Dimming"]';
    const power = '.service[data-service="urn:upnp-org:serviceId:SwitchPower"]';
    await subscribe(page, dimming);
    await subscribe(page, power);
    const on = await page.$(power + ' form[data-action="SetTarget"] input[type="checkbox"]');
    if (!(await on.evaluate((b) => b.checked))) await on.click();
    await callForm(page, power + ' form[data-action="SetTarget"]');
    for (const target of ['80', '30']) {
      const field = await page.$(level + ' input');
      await field.click({ clickCount: 3 });
      await field.type(target);
      await callForm(page, level);
      // The newest row first: the level has got there.
      await until('LoadLevelStatus ' + target, () => page.$$eval(
        '#device-log tr[data-variable="LoadLevelStatus"]',
        (rows, t) => rows.length > 0 && rows[0].lastChild.textContent === t, target));
    }
    check(dimmable.out.includes('SetLoadLevelTarget 80') && dimmable.out.includes('SetLoadLevelTarget 30'),
      'SetLoadLevelTarget from the form reaches the dimmable light');
    const drawn = await page.$eval(dimming + ' tr[data-variable="LoadLevelStatus"] [data-role="plot"] polyline',
      (p) => p.getAttribute('points').split(' ').length);
    check(drawn > 10, 'LoadLevelStatus is drawn over time (' + drawn + ' points)');
    await page.screenshot({ path: path.join(shots, 'device-dimmable.png'), fullPage: true });

    // The GUPnP light: the same form and events against another stack.
    await page.goto(base.origin + '/#', { waitUntil: 'load' });
    await until('the list', async () => (await listed()).includes('GUPnP Peer Light'));
    await page.evaluate(() => [...document.querySelectorAll('#devices td.name a')]
      .find((x) => x.textContent === 'GUPnP Peer Light').click());
    await page.waitForSelector(service + ' form[data-action="SetTarget"]');
    await subscribe(page, service);
    const gbox = await page.$(form + ' input[type="checkbox"]');
    if (!(await gbox.evaluate((b) => b.checked))) await gbox.click();
    await callForm(page, form);
    await until('the GUPnP light to be switched on', () => gupnp.out.includes('action SetTarget 1'));
    await until('the GUPnP light\'s Status event', () => page.$$eval('#device-log tr[data-variable="Status"]',
      (rows) => rows.some((r) => r.lastChild.textContent === '1')));
    check(true, 'SetTarget switches the GUPnP light on, and its Status event appears in the log');
    await page.click(service + ' button[data-role="subscribe"]');
    await until('the Subscribe button again', () => page.$eval(service + ' button[data-role="subscribe"]',
      (b) => b.textContent === 'Subscribe'));
    const gone = await until('the unsubscription', () => watcher.evaluate(() =>
      window.subscriptionNews.find((n) => n.state === 'unsubscribed')));
    check(gone.message === undefined, 'unsubscribing from the page cancels the subscription at the GUPnP light');

    await page.goto(base.origin + '/#events', { waitUntil: 'load' });
    await until('the event log page', () => page.$$eval('#event-log tr[data-variable]',
      (rows) => rows.length >= 10));
    await page.screenshot({ path: path.join(shots, 'events.png') });
    check(true, 'the event log page lists the events (the cookie carries the token)');

    const renewed = await until('a renewal', () => watcher.evaluate(() =>
      window.subscriptionNews.find((n) => n.state === 'renewed' && n.timeout > 0)));
    check(true, 'korvane renews a subscription at half its time (' + renewed.service_id + ', ' +
      renewed.timeout + ' s)');

    // The byebye: the binary light leaves the list.
    await page.goto(base.origin + '/#', { waitUntil: 'load' });
    await until('the list', async () => (await listed()).includes('Korvane Binary Light'));
    binary.kill('SIGTERM');
    await binary.exited;
    await until('the binary light to leave the list', async () =>
      !(await listed()).includes('Korvane Binary Light'));
    const left = await listed();
    check(left.includes('GUPnP Peer Light') && left.includes('Korvane Dimmable Light'),
      'after its byebye the binary light is gone from the list, the others stay');
    check(pageErrors.length === 0, 'no script errors in the page' +
      (pageErrors.length ? ': ' + pageErrors.join('; ') : ''));
  } finally {
    await browser.close();
  }
  web.kill('SIGTERM');
  const end = await web.exited;
  check(end.code === 0, 'korvane web ends with status 0 on SIGTERM (' + JSON.stringify(end) + ')');
}

await runTests(main);
