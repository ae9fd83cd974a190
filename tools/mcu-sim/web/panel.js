// SPDX-License-Identifier: Apache-2.0
// The front panel's script: shows the live state of the simulated unit
// (Server-Sent Events from /events) and sends what the user presses as
// POST requests carrying this page load's token.
'use strict';

const token = document.querySelector('meta[name="panel-token"]').content;
const $ = (id) => document.getElementById(id);

const PTY_NAMES = ['none', 'News', 'Current affairs', 'Information', 'Sport', 'Education',
  'Drama', 'Culture', 'Science', 'Varied', 'Pop music', 'Rock music', 'Easy listening',
  'Light classical', 'Serious classical', 'Other music', 'Weather', 'Finance',
  "Children's", 'Social affairs', 'Religion', 'Phone-in', 'Travel', 'Leisure', 'Jazz',
  'Country', 'National music', 'Oldies', 'Folk', 'Documentary', 'Alarm test', 'Alarm'];
const SEARCHES = { 1: 'SEEK ▼', 2: 'SEEK ▲', 3: 'AMS', 4: 'SCAN', 7: 'PTY SEARCH' };
const SEARCH_WORDS = { 0: 'none', 1: 'seek down', 2: 'seek up', 3: 'memory store (AMS)',
  4: 'scan', 7: 'PTY search' };
const BANDS = ['FM low', 'FM', 'AM'];

function setText(id, text) {
  const el = $(id);
  if (el.textContent !== text) el.textContent = text;
}
function setOn(id, on) { $(id).classList.toggle('on', !!on); }
function signed(v) { return v > 0 ? '+' + v : String(v); }

function frequencyText(band, f) {
  if (band === 2) return { value: String(f), unit: 'kHz' };
  return { value: (f / 100).toFixed(2), unit: 'MHz' };
}

function clockText(seconds) {
  const d = new Date(seconds * 1000);
  return { time: d.toISOString().slice(11, 19), full: d.toISOString().slice(0, 19).replace('T', ' ') + ' UTC' };
}

function setScale(id, v) {
  const el = $(id);
  const min = Number(el.dataset.min), max = Number(el.dataset.max);
  const bar = el.querySelector('i');
  const half = 50 * Math.min(Math.abs(v) / Math.max(-min, max), 1);
  bar.style.left = (v < 0 ? 50 - half : 50) + '%';
  bar.style.width = half + '%';
  el.querySelector('em').textContent = signed(v);
}

function showState(s) {
  const r = s.radio, a = s.audio, d = s.display;
  const display = $('display');
  display.dataset.power = s.powered ? 'on' : 'off';
  const f = frequencyText(r.band, r.frequency);
  setText('band', BANDS[r.band] || 'band ' + r.band);
  setText('preset', r.preset ? 'P' + r.preset : 'P–');
  setText('freq', f.value);
  setText('freq-unit', f.unit);
  setText('ps', r.ps.trim() ? r.ps : '\u00a0');
  setText('pty', r.pty ? PTY_NAMES[r.pty] || 'PTY ' + r.pty : '');
  setText('rt', r.radio_text || '\u00a0');
  setText('search', SEARCHES[r.search] || (r.search ? 'SEARCH ' + r.search : ''));
  setOn('ind-st', r.stereo);
  setOn('ind-tp', r.tp);
  setOn('ind-ta', r.ta || r.ta_active);
  setOn('ind-af', r.af);
  setOn('ind-loud', a.loudness);
  const bars = r.level >= 50 ? 5 : r.level >= 40 ? 4 : r.level >= 30 ? 3 : r.level >= 20 ? 2 : r.level >= 10 ? 1 : 0;
  $('bars').dataset.bars = String(bars);
  $('bars').title = 'signal level ' + r.level + ' of 63';
  setText('vol', 'VOL ' + a.volume);
  setOn('mute', a.mute);
  setOn('camera', s.camera);
  const clock = clockText(s.clock);
  setText('clock', clock.time);

  // The display's own settings change how it looks, as on the unit.
  display.style.setProperty('--lcd-brightness', (0.55 + (d.brightness / 60) * 0.9).toFixed(2));
  display.style.setProperty('--lcd-contrast', (0.6 + (d.contrast / 60) * 0.8).toFixed(2));
  display.style.setProperty('--lcd-hue', ((d.colour - 30) * 3) + 'deg');

  setText('r-volume', String(a.volume));
  setText('r-mute', a.mute ? 'on' : 'off');
  setText('r-loudness', a.loudness ? 'on' : 'off');
  setScale('s-bass', a.bass);
  setScale('s-middle', a.middle);
  setScale('s-treble', a.treble);
  setScale('s-balance', a.balance);
  setScale('s-fader', a.fader);
  setText('r-contrast', d.contrast + ' / 60');
  setText('r-brightness', d.brightness + ' / 60');
  setText('r-colour', d.colour + ' / 60');
  setText('r-light', 'mode ' + d.light_mode);
  setText('r-camera', s.camera ? 'rear camera on' : 'off');
  setText('r-clock', clock.full);
  setText('r-phase', s.phase);
  setText('r-version', s.version.trim());
  setText('r-freq', BANDS[r.band] + ' ' + f.value + ' ' + f.unit + (r.preset ? ', preset ' + r.preset : ''));
  setText('r-pty', r.pty + ' ' + (PTY_NAMES[r.pty] || ''));
  setText('r-tatp', 'TA ' + (r.ta ? 'on' : 'off') + (r.ta_active ? ' (announcement)' : '') + ', TP ' + (r.tp ? 'yes' : 'no'));
  setText('r-stereo', (r.stereo ? 'stereo' : 'mono') + ', switch ' + (r.stereo_switch ? 'on' : 'off'));
  setText('r-level', r.level + ' of 63');
  setText('r-search', SEARCH_WORDS[r.search] || String(r.search));

  const fl = s.faults;
  const noack = $('fault-noack');
  if (document.activeElement !== noack) noack.checked = fl.no_ack;
  const ber = $('fault-ber');
  if (document.activeElement !== ber) {
    const v = String(fl.bit_error_rate);
    if (![...ber.options].some((o) => o.value === v)) ber.add(new Option(v, v));
    ber.value = v;
  }
  const inForce = [];
  if (fl.no_ack) inForce.push('no acknowledgement');
  if (fl.bit_error_rate > 0) inForce.push('bit errors ' + fl.bit_error_rate + ' per bit');
  if (fl.outage_ms > 0) inForce.push('line down');
  else if (fl.drop_rate > 0) inForce.push('bytes lost ' + fl.drop_rate);
  if (fl.late_ack_ms > 0) inForce.push('acknowledgements ' + fl.late_ack_ms + ' ms late');
  if (fl.bad_checksum_rate > 0) inForce.push('bad checksums ' + fl.bad_checksum_rate + ' per frame');
  setText('faults-now', inForce.length ? inForce.join(' · ') : 'none');
  setText('outage-left', fl.outage_ms > 0 ? 'line down, ' + Math.ceil(fl.outage_ms / 1000) + ' s left' : '');
}

function polyline(values, max) {
  const n = 60, w = 300, h = 120;
  const start = n - values.length;
  return values.map((v, i) => {
    const x = ((start + i) / (n - 1)) * w;
    const y = h - (Math.min(v, max) / max) * (h - 4) - 2;
    return x.toFixed(1) + ',' + y.toFixed(1);
  }).join(' ');
}

function showRates(r) {
  const all = r.to_mcu.concat(r.from_mcu, r.retransmissions);
  const max = Math.max(5, Math.ceil(Math.max(0, ...all) / 5) * 5);
  $('plot-to').setAttribute('points', polyline(r.to_mcu, max));
  $('plot-from').setAttribute('points', polyline(r.from_mcu, max));
  $('plot-retx').setAttribute('points', polyline(r.retransmissions, max));
  $('plot').dataset.retransmissions = String(r.totals.retransmissions);
  const last = (a) => (a.length ? a[a.length - 1] : 0);
  setText('plot-max', max + '/s');
  setText('rate-to', String(last(r.to_mcu)));
  setText('rate-from', String(last(r.from_mcu)));
  setText('rate-retx', String(last(r.retransmissions)));
  setText('retx-total', String(r.totals.retransmissions));
}

// ---- the line: the trace's own lines ----
const MAX_FRAMES = 50;
const kept = [];  // the last lines received, oldest first

function traceItem(line) {
  // "<time> <dir> <hex> : <words>" or "<time> ! <note>"
  const m = /^\s*(\S+)\s+(\S+)\s+(.*)$/.exec(line.text) || [null, '', '', line.text];
  let hex = '', words = m[3];
  if (line.dir !== 'note') {
    const colon = m[3].indexOf(' : ');
    hex = colon >= 0 ? m[3].slice(0, colon) : m[3];
    words = colon >= 0 ? m[3].slice(colon + 3) : '';
  }
  const li = document.createElement('li');
  li.className = line.dir + (line.frame ? ' frame' : '') + (/^again/.test(words) ? ' again' : '') +
    (/fault|given up/.test(words) ? ' fault' : '');
  const t = document.createElement('span'); t.className = 't'; t.textContent = m[1];
  const d = document.createElement('span'); d.className = 'd'; d.textContent = m[2];
  const w = document.createElement('span'); w.className = 'w'; w.textContent = words;
  if (hex) { const x = document.createElement('span'); x.className = 'x'; x.textContent = hex; w.appendChild(x); }
  li.append(t, d, w);
  return li;
}

function renderTrace() {
  const all = $('trace-all').checked;
  // The last 50 frames, and with "acks and notes" what came between them.
  let frames = 0, from = kept.length;
  while (from > 0 && frames < MAX_FRAMES) {
    from--;
    if (kept[from].frame) frames++;
  }
  const list = $('trace');
  const stick = !list.firstChild || list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  const items = kept.slice(from).filter((l) => all || l.frame).map(traceItem);
  list.replaceChildren(...items);
  if (stick) list.scrollTop = list.scrollHeight;
}

function addTrace(lines) {
  kept.push(...lines);
  if (kept.length > 400) kept.splice(0, kept.length - 400);
  renderTrace();
}

// ---- actions ----
async function act(path, body) {
  const status = $('action-status');
  try {
    const res = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Panel-Token': token },
      body: JSON.stringify(body),
    });
    const reply = await res.json().catch(() => ({}));
    status.classList.toggle('error', !res.ok);
    status.textContent = res.ok ? 'sent: ' + JSON.stringify(body) : res.status + ': ' + (reply.error || res.statusText);
  } catch (e) {
    status.classList.add('error');
    status.textContent = 'not sent: ' + e.message;
  }
}

document.querySelectorAll('[data-key]').forEach((b) =>
  b.addEventListener('click', () => act('/api/key', { key: b.dataset.key })));
document.querySelectorAll('[data-power]').forEach((b) => {
  if (b.tagName === 'BUTTON') b.addEventListener('click', () => act('/api/power', { action: b.dataset.power }));
});
$('fault-noack').addEventListener('change', (e) => act('/api/fault', { fault: 'no-ack', on: e.target.checked }));
$('fault-ber').addEventListener('change', (e) => act('/api/fault', { fault: 'bit-errors', rate: Number(e.target.value) }));
$('outage-go').addEventListener('click', () =>
  act('/api/fault', { fault: 'disconnect', seconds: Math.round(Number($('outage-seconds').value)) }));
$('trace-all').addEventListener('change', renderTrace);

// ---- the live data ----
// A browser opens at most six connections to one server, and each open
// event stream keeps one: a tab that is not shown closes its stream (and
// opens it again when shown), so that several tabs still leave room for
// the pages and the actions of the one in front.
let events = null, retry = 0;
function connect() {
  clearTimeout(retry);
  retry = 0;
  if (events || document.hidden) return;
  const conn = $('conn');
  const stream = new EventSource('/events');
  events = stream;
  stream.addEventListener('open', () => { conn.dataset.state = 'live'; conn.textContent = 'live'; });
  stream.addEventListener('error', () => {
    conn.dataset.state = 'lost';
    conn.textContent = 'simulator not reachable';
    // Closed for good (a refusal such as too many panels open): try again
    // later; a lost connection the browser retries by itself.
    if (stream.readyState === EventSource.CLOSED && events === stream) {
      events = null;
      retry = setTimeout(connect, 5000);
    }
  });
  stream.addEventListener('state', (e) => showState(JSON.parse(e.data)));
  stream.addEventListener('rates', (e) => showRates(JSON.parse(e.data)));
  stream.addEventListener('trace', (e) => {
    // A reconnect starts the stream over: drop what was kept before.
    const lines = JSON.parse(e.data);
    if (lines.length && kept.length && lines[0].seq <= kept[kept.length - 1].seq) kept.length = 0;
    addTrace(lines);
  });
}
document.addEventListener('visibilitychange', () => {
  if (!document.hidden) return connect();
  clearTimeout(retry);
  retry = 0;
  if (events) events.close();
  events = null;
  const conn = $('conn');
  conn.dataset.state = 'connecting';
  conn.textContent = 'paused while the tab is hidden';
});
connect();
