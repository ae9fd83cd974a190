// SPDX-License-Identifier: Apache-2.0
// The simulator's front panel in a real browser: headless Chromium (the
// system's, driven by puppeteer-core) against tavikctl --sim with the panel
// on (--sim-arg=--web=...), so the driver is attached to the simulated MCU's
// line as an application would be. The tour:
//   1. Radio_SetFreq(10000) from the driver: the page shows 100.00 MHz and
//      the station's PS name within 1 s.
//   2. The knob's "turn up" on the page: the driver's client window receives
//      UMW_KEY_VOL.
//   3. The fault switch "no acknowledgement", then a setting from the driver:
//      the plot's retransmissions rise.
//   4. Actions without the page's token, from another origin (from the test
//      and from a page of another origin in the same browser): 403, and no
//      key reaches the driver.
//   5. A change shows on the page within 100 ms; the page fits a narrow window.
// A screenshot of the panel is written during the tour.
//
//   node panel.test.mjs --build ../../build --out ../../build/web-test
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import puppeteer from 'puppeteer-core';

const here = path.dirname(new URL(import.meta.url).pathname);
const { values: opts } = parseArgs({
  options: {
    build: { type: 'string', default: path.join(here, '../../build') },
    out: { type: 'string', default: path.join(here, '../../build/web-test') },
    chromium: { type: 'string', default: process.env.CHROMIUM || '/usr/bin/chromium' },
  },
});
fs.mkdirSync(opts.out, { recursive: true });

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
  return ok;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- tavikctl --sim, its commands on standard input ----
class Tavikctl {
  constructor() {
    this.log = path.join(opts.out, 'sim.log');
    fs.rmSync(this.log, { force: true });
    this.out = '';
    this.proc = spawn(path.join(opts.build, 'bin/tavikctl'),
      ['--sim', '--sim-arg=--web=127.0.0.1:0', `--sim-log=${this.log}`, '--script', '-'],
      { stdio: ['pipe', 'pipe', 'inherit'] });
    this.exited = new Promise((r) => this.proc.on('exit', (code) => r(code)));
    this.proc.stdout.on('data', (d) => { this.out += d.toString(); });
  }
  send(line) { this.proc.stdin.write(line + '\n'); }
  // Waits until the output after `from` matches `re`; the match, or null.
  async waitOutput(re, from, ms) {
    const deadline = Date.now() + ms;
    for (;;) {
      const m = re.exec(this.out.slice(from));
      if (m) return m;
      if (Date.now() > deadline || this.proc.exitCode !== null) return null;
      await sleep(20);
    }
  }
  // Runs a command and waits for the marker printed after it.
  async run(line, ms = 5000) {
    const from = this.out.length;
    const marker = `-- done ${Math.random().toString(36).slice(2)}`;
    this.send(line);
    this.send(`say ${marker}`);
    const m = await this.waitOutput(new RegExp(marker), from, ms);
    return m ? this.out.slice(from, from + m.index) : null;
  }
  async panelUrl(ms) {
    const deadline = Date.now() + ms;
    while (Date.now() < deadline) {
      const text = fs.existsSync(this.log) ? fs.readFileSync(this.log, 'utf8') : '';
      const m = /web panel: (http:\/\/\S+)/.exec(text);
      if (m) return m[1];
      await sleep(20);
    }
    return null;
  }
  async stop() {
    this.send('quit');
    this.proc.stdin.end();
    const code = await Promise.race([this.exited, sleep(8000).then(() => 'timeout')]);
    if (code === 'timeout') this.proc.kill('SIGKILL');
    return code;
  }
}

const ctl = new Tavikctl();
let browser, other, profile;
try {
  const ready = await ctl.run('say ready', 15000);
  if (!check(ready !== null, 'tavikctl --sim started the driver on the simulated line')) throw new Error('no tavikctl');
  const url = await ctl.panelUrl(5000);
  if (!check(!!url, `the simulator serves the panel (${url})`)) throw new Error('no panel');
  const origin = new URL(url).origin;

  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavik-panel-chromium-'));
  browser = await puppeteer.launch({
    executablePath: opts.chromium,
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions',
      '--disable-background-networking', '--disable-component-update'],
    defaultViewport: { width: 1280, height: 860 },
  });
  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') pageErrors.push(m.text()); });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('conn').dataset.state === 'live', { timeout: 5000 });
  check(true, 'the page loads and its event stream is live');
  const text = (id) => page.$eval('#' + id, (el) => el.textContent);

  // ---- 1. Radio_SetFreq(10000): 100.00 MHz and the PS name within 1 s ----
  // Start on another station, so that the change is seen.
  check((await ctl.run('tune 88.1')) !== null, 'the driver tunes to 88.1 MHz first');
  await page.waitForFunction(() => document.getElementById('freq').textContent === '88.10' &&
    document.getElementById('ps').textContent.trim() === 'SIM POP', { timeout: 3000 });
  const t0 = Date.now();
  ctl.send('tune 100.0');  // Radio_SetFreq(10000)
  let shown = true;
  await page.waitForFunction(() => document.getElementById('freq').textContent === '100.00' &&
    document.getElementById('freq-unit').textContent === 'MHz' &&
    document.getElementById('ps').textContent.trim() === 'TAVIK FM',
  { timeout: 1000, polling: 'mutation' }).catch(() => { shown = false; });
  const t1 = Date.now() - t0;
  check(shown, `Radio_SetFreq(10000): the page shows 100.00 MHz and "TAVIK FM" after ${t1} ms (at most 1000)`);
  await page.waitForFunction(() => document.getElementById('rt').textContent.includes('Tavik FM'), { timeout: 3000 })
    .catch(() => {});
  check((await text('rt')).includes('Tavik FM'), `and the radio text: "${await text('rt')}"`);
  check((await text('pty')) === 'Pop music', `PTY ${await text('pty')}`);

  // ---- 2. the knob's "turn up" reaches the driver's client window ----
  await page.click('#knob-up');
  await page.waitForFunction(() => document.getElementById('action-status').textContent.startsWith('sent'), { timeout: 2000 });
  const keyWait = await ctl.run('wait UMW_KEY_VOL 3');
  check(keyWait !== null && /^\s*[\d.]+\s+UMW_KEY_VOL\s/m.test(keyWait),
    `"turn up": the client window receives UMW_KEY_VOL (${(keyWait || '').trim().split('\n').pop()})`);
  await page.waitForFunction(() => [...document.querySelectorAll('#trace li')]
    .some((li) => li.textContent.includes('key event: vol-up')), { timeout: 2000 }).catch(() => {});
  check(await page.$$eval('#trace li', (lis) => lis.some((li) => li.textContent.includes('key event: vol-up'))),
    'the line beside the panel shows the key event frame in words');

  // ---- 5a. a change shows within 100 ms (the bit-error switch, set and cleared) ----
  const latencies = [];
  for (const v of ['0.0001', '0', '0.0001', '0']) {
    const ms = await page.evaluate(async (value) => {
      const sel = document.getElementById('fault-ber');
      const now = document.getElementById('faults-now');
      const want = Number(value) > 0 ? 'bit errors' : 'none';
      const t = performance.now();
      sel.value = value;
      sel.dispatchEvent(new Event('change'));
      // "in force" follows the simulator's faults as the event stream reports them.
      return new Promise((resolve) => {
        const poll = () => {
          if (now.textContent.includes(want)) resolve(performance.now() - t);
          else requestAnimationFrame(poll);
        };
        poll();
      });
    }, v).catch(() => -1);
    latencies.push(Math.round(ms));
  }
  latencies.sort((a, b) => a - b);
  const median = latencies[Math.floor(latencies.length / 2)];
  check(latencies[0] >= 0 && median <= 100,
    `a change in the simulator shows on the page in ${latencies.join(', ')} ms (median at most 100)`);

  // ---- 3. "no acknowledgement": the plot's retransmissions rise ----
  const retx = () => page.$eval('#plot', (el) => Number(el.dataset.retransmissions || 0));
  const r0 = await retx();
  await page.click('#fault-noack');
  await page.waitForFunction(() => document.getElementById('faults-now').textContent.includes('no acknowledgement'),
    { timeout: 2000 });
  const vol = ctl.run('volume 21', 8000);  // the driver sends; the MCU does not acknowledge
  let rose = true;
  await page.waitForFunction((r) => Number(document.getElementById('plot').dataset.retransmissions) > r,
    { timeout: 6000 }, r0).catch(() => { rose = false; });
  const r1 = await retx();
  const peak = await page.$eval('#plot-retx', (el) => Math.min(...el.getAttribute('points').split(' ')
    .filter(Boolean).map((p) => Number(p.split(',')[1]))));
  check(rose && peak < 118, `"no acknowledgement": the plot's retransmissions rise from ${r0} to ${r1} in the minute`);
  check(/volume 21/.test((await vol) || ''), 'the driver still gets its volume reported back');
  await page.click('#fault-noack');
  await page.waitForFunction(() => document.getElementById('faults-now').textContent === 'none', { timeout: 2000 });

  // Faults set from the simulator's console show as in force too.
  const inForce = [];
  for (const [command, want] of [['fault late 1', 'acknowledgements 1 ms late'],
    ['fault badsum 0.0001', 'bad checksums 0.0001 per frame']]) {
    await ctl.run('sim ' + command);
    await page.waitForFunction((w) => document.getElementById('faults-now').textContent.includes(w),
      { timeout: 2000 }, want).catch(() => {});
    inForce.push(await text('faults-now'));
  }
  await ctl.run('sim fault late 0');
  await ctl.run('sim fault badsum 0');
  check(inForce[0] === 'acknowledgements 1 ms late' &&
    inForce[1] === 'acknowledgements 1 ms late · bad checksums 0.0001 per frame',
  `late acknowledgements and bad checksums from the console are in force: "${inForce.join('", "')}"`);
  await page.waitForFunction(() => document.getElementById('faults-now').textContent === 'none', { timeout: 2000 });

  // The screenshot of the panel during the tour.
  await sleep(1200);  // one more second on the plot
  const shot = path.join(opts.out, 'front-panel.png');
  await page.screenshot({ path: shot });
  check(fs.statSync(shot).size > 10000, `screenshot written: ${shot}`);

  // ---- 4. refused actions: 403, and no key event ----
  const mark = ctl.out.length;
  const token = await page.$eval('meta[name="panel-token"]', (m) => m.content);
  const post = (headers) => fetch(origin + '/api/key', {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: '{"key":"vol-up"}',
  }).then((r) => r.status);
  check((await post({ Origin: origin })) === 403, 'a POST without the token: 403');
  check((await post({ Origin: 'http://evil.example', 'X-Panel-Token': token })) === 403,
    'a POST with the token from another origin: 403');
  check((await post({ Origin: origin, 'X-Panel-Token': 'f'.repeat(64) })) === 403, 'a POST with a made-up token: 403');

  // A page of another origin in the same browser tries it too.
  other = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<!doctype html><script>
      fetch(${JSON.stringify(origin + '/api/key')}, { method: 'POST', mode: 'no-cors',
        headers: { 'Content-Type': 'text/plain' }, body: '{"key":"vol-up"}' })
        .finally(() => { document.title = 'tried'; });
    </script>`);
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const evil = await browser.newPage();
  const statuses = [];
  evil.on('response', (r) => { if (r.url().endsWith('/api/key')) statuses.push(r.status()); });
  await evil.goto(`http://127.0.0.1:${other.address().port}/`);
  await evil.waitForFunction(() => document.title === 'tried', { timeout: 5000 });
  await sleep(100);  // the response event follows the fetch's end
  check(statuses.length === 1 && statuses[0] === 403,
    `a page of another origin posting to the panel gets ${statuses.join(',') || 'no answer'} (403)`);
  await evil.close();
  await page.bringToFront();

  const watched = await ctl.run('watch 1.5 UMW_KEY_VOL', 6000);
  // A notification line: "<seconds>  UMW_KEY_VOL  wParam=..." (the command's echo names it too).
  const notified = /^\s*[\d.]+\s+UMW_KEY_VOL\s/m;
  check(watched !== null && /tavik> watch/.test(watched) && !notified.test(watched),
    'and no key notification reaches the driver');
  check(!notified.test(ctl.out.slice(mark)), 'nothing at all since the refused requests');
  const keyLines = await page.$$eval('#trace li', (lis) => lis.filter((li) => li.textContent.includes('key event')).length);
  check(keyLines === 1, `the line shows one key event only (${keyLines})`);

  // ---- the search in progress, and power down and up from the panel ----
  const seek = ctl.run('seek up', 8000);
  let searching = true;
  await page.waitForFunction(() => document.getElementById('search').textContent === 'SEEK ▲', { timeout: 2000 })
    .catch(() => { searching = false; });
  await page.waitForFunction(() => document.getElementById('freq').textContent === '104.20' &&
    document.getElementById('search').textContent === '' &&
    document.getElementById('ps').textContent.trim() === 'NEWS 24', { timeout: 6000 }).catch(() => { searching = false; });
  await seek;
  check(searching, 'a seek shows "SEEK ▲" while it runs, then 104.20 MHz and "NEWS 24"');
  await page.click('#power-down');
  const down = await ctl.run('wait UWM_SYS_POWER_DOWN 3');
  await page.waitForFunction(() => document.getElementById('display').dataset.power === 'off' &&
    document.getElementById('r-phase').textContent === 'powered down', { timeout: 2000 }).catch(() => {});
  check(/^\s*[\d.]+\s+UWM_SYS_POWER_DOWN\s/m.test(down || '') &&
    (await page.$eval('#display', (el) => el.dataset.power)) === 'off',
  'power down: the driver is told, the display goes dark');
  await page.click('#power-up');
  const up = await ctl.run('wait UWM_SYS_POWER_UP 3');
  await page.waitForFunction(() => document.getElementById('display').dataset.power === 'on' &&
    document.getElementById('r-phase').textContent === 'running', { timeout: 2000 }).catch(() => {});
  check(/^\s*[\d.]+\s+UWM_SYS_POWER_UP\s/m.test(up || '') &&
    (await page.$eval('#display', (el) => el.dataset.power)) === 'on',
  'power up: the driver is told, the display lights again');

  // ---- several tabs of the panel in one browser ----
  // The browser opens at most six connections to the server; tabs in the
  // background let go of their event streams, so the one in front still
  // loads and its keys still reach the driver.
  const tabs = [];
  let loaded = true;
  for (let i = 0; i < 6; i++) {
    const tab = await browser.newPage();
    tabs.push(tab);
    await tab.goto(url, { waitUntil: 'load', timeout: 4000 }).catch(() => { loaded = false; });
  }
  const front = tabs[tabs.length - 1];
  let frontLive = loaded;
  if (loaded) {
    await front.waitForFunction(() => document.getElementById('conn').dataset.state === 'live', { timeout: 4000 })
      .catch(() => { frontLive = false; });
  }
  let frontSent = false;
  if (frontLive) {
    await front.click('#knob-up');
    frontSent = await front.waitForFunction(() => document.getElementById('action-status').textContent.startsWith('sent'),
      { timeout: 3000 }).then(() => true, () => false);
  }
  const tabKey = frontSent ? await ctl.run('wait UMW_KEY_VOL 3') : null;
  check(loaded && frontLive && frontSent && /^\s*[\d.]+\s+UMW_KEY_VOL\s/m.test(tabKey || ''),
    `seven tabs of the panel: the one in front loads (${loaded}), goes live (${frontLive}) and its key reaches the driver (${frontSent})`);
  await page.bringToFront();
  const back = await page.waitForFunction(() => document.getElementById('conn').dataset.state === 'live',
    { timeout: 4000 }).then(() => true, () => false);
  check(back, 'a tab shown again goes live again');
  for (const tab of tabs) await tab.close();

  // ---- 5b. a narrow window ----
  await page.setViewport({ width: 390, height: 844 });
  await sleep(200);
  const fit = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth, width: window.innerWidth,
    display: document.getElementById('display').getBoundingClientRect().width,
  }));
  check(fit.scroll <= fit.width + 1 && fit.display > 250,
    `a narrow window (390 px): nothing wider than the window (${fit.scroll} px), the display ${Math.round(fit.display)} px wide`);
  await page.screenshot({ path: path.join(opts.out, 'front-panel-narrow.png'), fullPage: true });

  check(pageErrors.length === 0, `no errors in the page${pageErrors.length ? ': ' + pageErrors.join('; ') : ''}`);
} catch (e) {
  check(false, `the tour stopped: ${e.message}`);
} finally {
  if (browser) await browser.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });  // the browser's profile
  if (other) other.close();
  const code = await ctl.stop();
  check(code === 0, `tavikctl ended cleanly (exit ${code})`);
}
if (failures) {
  console.log(`\n${failures} check(s) failed; tavikctl's output:\n${ctl.out}`);
  process.exit(1);
}
console.log('\nthe front panel passed its tour in the browser');
