// SPDX-License-Identifier: LGPL-2.1-or-later
// The live view in a real browser (Debian's chromium, headless, driven by
// playwright-core): the sender and the page's server run as
// demo/web_view.py runs them for a person, the page plays the stream, and
// the checks are
//   - the documents the page received are those the mux wrote (every one
//     with content), byte for byte, in order, each with the presentation
//     time of a frame the page drew with it;
//   - on paused frames the ball's box lies on the ball in the decoded
//     pixels (overlap at least 0.9);
//   - the page counted no error and drew no frame without its document;
// and a screenshot is left in the output folder.
//
//   node browser/check.js --mode hls|nginx|webrtc --build DIR --out DIR
//
// The page announces what it does as events; recorder.js, put into the page
// before its own scripts, keeps them for the checks.
//
// Exit status 0, 1 on a failed check, 77 where Chromium (or the view's
// programs) are missing.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';


const here = dirname(fileURLToPath(import.meta.url));
const sourceRoot = process.env.ZARN_SOURCE_ROOT ?? join(here, '..', '..');
const CHROMIUM = process.env.ZARN_CHROMIUM ?? '/usr/bin/chromium';
const FRAMES = 240;
const PAUSED_CHECKS = 8;
// Every wait is bounded.
const SENDER_SECONDS = 60;
const PLAY_SECONDS = 60;
const STALLED_SECONDS = 3;
const sleep = (/** @type {number} */ ms) => new Promise((resolve) => setTimeout(resolve, ms));

const { values: options } = parseArgs({
  options: { mode: { type: 'string', default: 'hls' }, build: { type: 'string' }, out: { type: 'string' } },
});
const out = options.out ?? '/tmp/zarn-browser-check';
mkdirSync(out, { recursive: true });

/** @param {string} message */
function skip(message) {
  console.log(`skipped: ${message}`);
  process.exit(77);
}

// WebRTC runs in a network namespace of its own where loopback is the only
// interface: the browser's ICE agent, too, then has no other address to
// offer or to try.
if (options.mode === 'webrtc' && !process.env.ZARN_WEB_NETNS) {
  const name = `zarn-web-${process.pid}`;
  const made = spawnSync('ip', ['netns', 'add', name]).status === 0;
  const remove = () => spawnSync('ip', ['netns', 'delete', name]);
  // Made, with its loopback up, and a program can run in it.
  if (!made || spawnSync('ip', ['-n', name, 'link', 'set', 'lo', 'up']).status !== 0 ||
      spawnSync('ip', ['netns', 'exec', name, 'true']).status !== 0) {
    if (made) remove();
    skip('network namespaces cannot be made or entered here (needs root and ip netns); ' +
      'the WebRTC check runs in one of its own');
  }
  let status = 1;
  try {
    const child = spawn('ip', ['netns', 'exec', name, process.execPath, ...process.argv.slice(1)],
      { stdio: 'inherit', env: { ...process.env, ZARN_WEB_NETNS: name } });
    for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => child.kill(signal));
    status = await new Promise((resolve) => child.on('exit', (code) => resolve(code ?? 1)));
  } finally {
    remove();
  }
  process.exit(status);
}

if (!existsSync(CHROMIUM)) skip(`no Chromium at ${CHROMIUM} (Debian's package chromium)`);
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  skip('playwright-core is not installed: run scripts/web-deps.sh');
}

/** Resolves once `test` is true of what the process printed, or rejects after `seconds`. */
function waitForOutput(lines, test, seconds, what) {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + seconds * 1000;
    const check = () => {
      const found = lines.find(test);
      if (found) resolve(found);
      else if (Date.now() > deadline) reject(new Error(`no ${what} within ${seconds} s`));
      else setTimeout(check, 100);
    };
    check();
  });
}

const failures = [];
/** @param {boolean} ok @param {string} what */
function check(ok, what) {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
  if (!ok) failures.push(what);
}

const view = spawn('python3', [join(sourceRoot, 'demo', 'web_view.py'), '--build', options.build,
  '--mode', options.mode, '--frames', String(FRAMES), '--out', out], { stdio: ['ignore', 'pipe', 'inherit'] });
const printed = [];
let viewEnded = null;
view.stdout.on('data', (data) => printed.push(...data.toString().split('\n').filter(Boolean)));
view.on('exit', (code) => { viewEnded = code; });

/** The processes started under pid, from /proc. @param {number | undefined} pid */
function descendants(pid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // It ended while the list was read.
    }
  }
  const found = [];
  for (let frontier = [pid]; frontier.length; ) {
    const next = [...parents].filter(([, parent]) => frontier.includes(parent)).map(([child]) => child);
    found.push(...next);
    frontier = next;
  }
  return found;
}

/** Once the sender has ended; its status must be 0. */
async function senderEnded() {
  const ended = await waitForOutput(printed, (l) => l.startsWith('the sender ended'), SENDER_SECONDS, 'end of the sender');
  check(ended.includes('status 0'), `sender: ${ended}`);
}

let browser;
try {
  const address = await waitForOutput(printed, (l) => l.startsWith('http://') || l.startsWith('skipped'), 30, 'address');
  if (address.startsWith('skipped')) skip(address.slice('skipped: '.length));
  const live = options.mode === 'webrtc';
  // A recording is played whole once the sender is done: from its first
  // frame. A WebRTC stream starts when the page opens.
  if (!live) await senderEnded();

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
      // Loopback candidates, under their own addresses rather than mDNS
      // names: the session stays on 127.0.0.1.
      '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns'],
  });
  const page = await browser.newPage({ viewport: { width: 700, height: 420 } });
  await page.addInitScript({ path: join(here, 'recorder.js') });
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(`page error: ${e}`));
  await page.goto(live ? address : `${address}&start=0`);

  const overlaps = [];
  /** The ball's box on the shown frame, and the next frame's on it. */
  async function pausedCheck(what, shownAt) {
    const matched = await page.evaluate((t) => window.zarnView.documentAt(t), shownAt);
    const overlap = await page.evaluate(() => window.zarnView.ballOverlap());
    // The next frame's document on this frame: the ball has moved, which
    // is what makes the check tell frames apart.
    const next = await page.evaluate((t) => window.zarnView.received.find((x) => x.pts > t + 0.004)?.pts ?? null, shownAt);
    const neighbour = next === null ? null : await page.evaluate((t) => window.zarnView.ballOverlap(t), next);
    overlaps.push({ pts: shownAt, overlap, neighbour });
    check(matched !== null && Math.abs(matched - shownAt) < 0.004 && overlap !== null && overlap >= 0.9,
      `${what}: document ${matched === null ? 'none' : 'of that frame'}, ball overlap ${overlap === null ? 'none' : overlap.toFixed(3)}`);
    check(neighbour === null || neighbour < 0.9, `the next frame's ball box on it: ${neighbour?.toFixed(3)}`);
  }

  if (live) {
    // Paused now and then while the stream goes on.
    await page.waitForFunction(() => window.zarnView?.stats.framesDrawn > 15 || window.zarnView?.stats.errors > 0,
      null, { timeout: 30000, polling: 100 });
    for (let k = 0; k < PAUSED_CHECKS && !printed.some((l) => l.startsWith('the sender ended')); k++) {
      const shownAt = await page.evaluate(() => window.zarnView.freeze());
      await pausedCheck(`paused live at frame ${Math.round(shownAt * 30)}`, shownAt);
      if (k === PAUSED_CHECKS >> 1) await page.screenshot({ path: join(out, `view-${options.mode}.png`) });
      await page.evaluate(() => document.getElementById('video').play());
      await sleep(400);
    }
    await senderEnded();
    const addresses = await page.evaluate(() => window.zarnView.candidateAddresses());
    // The unspecified addresses are what Chromium offers where it finds no
    // network: here they reach this namespace's loopback and nothing else.
    check(addresses.includes('127.0.0.1') && addresses.every((a) => ['127.0.0.1', '::1', '0.0.0.0', '::'].includes(a)),
      `ICE candidates on loopback only: ${[...new Set(addresses)].join(', ')}`);
    const links = spawnSync('ip', ['-o', 'link', 'show']).stdout.toString().trim().split('\n');
    check(links.length === 1 && / lo: /.test(links[0]), `the namespace's only interface is loopback: ${links.length} interfaces`);
  }

  // Until the stream has ended: a recording ends, a live stream whose
  // sender stopped stalls at its last frame.
  const deadline = Date.now() + PLAY_SECONDS * 1000;
  for (let last = -1, since = Date.now(); Date.now() < deadline; await sleep(200)) {
    const now = await page.evaluate(() => {
      const v = /** @type {HTMLVideoElement} */ (document.getElementById('video'));
      return { ended: v.ended, drawn: window.zarnView?.stats.framesDrawn ?? 0, errors: window.zarnView?.stats.errors ?? 0 };
    });
    if (now.ended || now.errors > 0) break;
    if (now.drawn !== last) [last, since] = [now.drawn, Date.now()];
    else if (now.drawn > 0 && Date.now() - since > STALLED_SECONDS * 1000) break;
  }

  const state = await page.evaluate(() => ({ stats: window.zarnView.stats, received: window.zarnView.received,
    shown: window.zarnView.shown, errors: window.zarnView.errors, delayMs: window.zarnView.delayMedian() }));
  console.log(`page: ${JSON.stringify(state.stats)}, median delay ${state.delayMs} ms`);
  check(state.stats.errors === 0, `no error on the page ${JSON.stringify(state.errors)}`);

  // hls.js reports no message of 16 bytes or less: the written documents
  // with content are what must arrive. A live stream is joined late: then
  // a run of them, from where the page joined.
  const written = readFileSync(join(out, 'written-documents.txt'), 'utf8').split(',\n').filter(Boolean);
  const withContent = written.filter((d) => Buffer.byteLength(d) > 0);
  const receivedText = state.received.map((r) => Buffer.from(r.hex, 'hex').toString('utf8'));
  const first = Math.max(withContent.indexOf(receivedText[0]), 0);
  const expected = options.mode === 'hls' ? withContent : withContent.slice(first, first + receivedText.length);
  check(withContent.length === FRAMES, `the mux wrote ${withContent.length} documents with content for ${FRAMES} frames`);
  check(receivedText.length === expected.length && receivedText.every((d, i) => d === expected[i]),
    `${receivedText.length} documents received, byte for byte those the mux wrote, in order ` +
    `(${expected.length} expected, from the ${first + 1}th)`);
  if (options.mode === 'hls') check(receivedText.length === FRAMES, 'every document arrived');
  else check(receivedText.length >= FRAMES / 2 && first + receivedText.length === FRAMES,
    "every document from the page's first to the stream's end arrived");

  // Each frame drawn had its document, and the documents were matched to
  // frames with their own times, in order.
  const drawn = state.shown.filter((x) => x.pts !== null);
  check(state.stats.framesDrawn > FRAMES / 3 && state.stats.framesWithoutDocument === 0,
    `${state.stats.framesDrawn} frames drawn (${state.stats.framesDrawnLate} drawn again when their ` +
    `document came), ${state.stats.framesWithoutDocument} without a document`);
  check(drawn.every((x, i) => Math.abs(x.pts - x.mediaTime) < 0.004 && (i === 0 || x.pts > drawn[i - 1].pts)),
    'each frame drawn with the document of its own presentation time');
  const receivedPts = new Set(state.received.map((r) => r.pts));
  check(drawn.every((x) => receivedPts.has(x.pts)), 'each of those documents is one received');

  if (!live) {
    // Paused frames spread over the recording.
    for (let k = 0; k < PAUSED_CHECKS; k++) {
      const r = state.received[Math.floor(((k + 0.5) * state.received.length) / PAUSED_CHECKS)];
      // A little into the frame's time: the frame shown from r.pts on.
      const shownAt = await page.evaluate((t) => window.zarnView.showPaused(t), r.pts + 0.002);
      await pausedCheck(`paused at ${r.pts.toFixed(3)} s`, shownAt);
      if (k === PAUSED_CHECKS >> 1) await page.screenshot({ path: join(out, `view-${options.mode}.png`) });
    }
  }
  writeFileSync(join(out, 'page-state.json'), JSON.stringify({ ...state, overlaps, console: consoleLines }, null, 1));
} catch (error) {
  check(false, String(error));
} finally {
  if (browser) await browser.close();
  // Interrupted as Ctrl-C does it, the view leaves nothing running.
  const started = descendants(view.pid);
  if (viewEnded === null) view.kill('SIGINT');
  await new Promise((resolve) => (viewEnded === null ? view.on('exit', resolve) : resolve()));
  await sleep(500);
  const left = started.filter((pid) => existsSync(`/proc/${pid}`));
  check(left.length === 0, `interrupted, the view leaves none of its ${started.length} processes running`);
}
console.log(failures.length ? `${failures.length} checks failed` : 'all checks passed');
process.exit(failures.length ? 1 : 0);
