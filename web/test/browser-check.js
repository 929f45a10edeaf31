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
//   node browser-check.js --mode hls|nginx --build DIR --out DIR
//
// Exit status 0, 1 on a failed check, 77 where Chromium (or the view's
// programs) are missing.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

import { sourceRoot } from './helpers.js';

const CHROMIUM = process.env.ZARN_CHROMIUM ?? '/usr/bin/chromium';
const FRAMES = 150;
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

let browser;
try {
  const address = await waitForOutput(printed, (l) => l.startsWith('http://') || l.startsWith('skipped'), 30, 'address');
  if (address.startsWith('skipped')) skip(address.slice('skipped: '.length));
  // The whole stream first: the page then plays it from its first frame.
  const ended = await waitForOutput(printed, (l) => l.startsWith('the sender ended'), SENDER_SECONDS, 'end of the sender');
  check(ended.includes('status 0'), `sender: ${ended}`);
  const written = readFileSync(join(out, 'written-documents.txt'), 'utf8').split(',\n').filter(Boolean);

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required'],
  });
  const page = await browser.newPage({ viewport: { width: 700, height: 420 } });
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(`page error: ${e}`));
  await page.goto(`${address}&start=0`);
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
    shown: window.zarnView.shown, errors: window.zarnView.errors }));
  console.log(`page: ${JSON.stringify(state.stats)}`);
  check(state.stats.errors === 0, `no error on the page ${JSON.stringify(state.errors)}`);

  // hls.js reports no message of 16 bytes or less: the written documents
  // with content are what must arrive. Through a server, the stream may
  // start later: then a run of them, from where it starts.
  const withContent = written.filter((d) => Buffer.byteLength(d) > 0);
  const receivedText = state.received.map((r) => Buffer.from(r.hex, 'hex').toString('utf8'));
  const first = withContent.indexOf(receivedText[0]);
  const expected = options.mode === 'hls' ? withContent : withContent.slice(Math.max(first, 0), Math.max(first, 0) + receivedText.length);
  check(withContent.length === FRAMES, `the mux wrote ${withContent.length} documents with content for ${FRAMES} frames`);
  check(receivedText.length === expected.length && receivedText.every((d, i) => d === expected[i]),
    `${receivedText.length} documents received, byte for byte those the mux wrote ` +
    `(${expected.length} expected${options.mode === 'hls' ? '' : `, from the ${first + 1}th`})`);
  check(options.mode !== 'hls' || receivedText.length === FRAMES, 'every document arrived');
  check(options.mode === 'hls' || receivedText.length >= FRAMES / 2, 'most documents arrived');

  // Each frame drawn had its document, and the documents were matched to
  // frames with their own times, in order.
  const drawn = state.shown.filter((s) => s.pts !== null);
  check(state.stats.framesDrawn > FRAMES / 3 && state.stats.framesWithoutDocument === 0,
    `${state.stats.framesDrawn} frames drawn, ${state.stats.framesWithoutDocument} without a document`);
  check(drawn.every((s, i) => Math.abs(s.pts - s.mediaTime) < 0.004 && (i === 0 || s.pts > drawn[i - 1].pts)),
    'each frame drawn with the document of its own presentation time');
  const receivedPts = new Set(state.received.map((r) => r.pts));
  check(drawn.every((s) => receivedPts.has(s.pts)), 'each of those documents is one received');

  // Paused frames spread over the stream: the ball's box on the ball.
  const overlaps = [];
  for (let k = 0; k < PAUSED_CHECKS; k++) {
    const r = state.received[Math.floor(((k + 0.5) * state.received.length) / PAUSED_CHECKS)];
    // A little into the frame's time: the frame shown from r.pts on.
    const shownAt = await page.evaluate((t) => window.zarnView.showPaused(t), r.pts + 0.002);
    const matched = await page.evaluate((t) => window.zarnView.documentAt(t), shownAt);
    const overlap = await page.evaluate(() => window.zarnView.ballOverlap());
    // The next frame's document on this frame: the ball has moved, which
    // is what makes the check above tell frames apart.
    const next = state.received.find((x) => x.pts > r.pts);
    const neighbour = next ? await page.evaluate((t) => window.zarnView.ballOverlap(t), next.pts) : null;
    overlaps.push({ pts: r.pts, overlap, neighbour });
    check(neighbour === null || neighbour < 0.9, `the next frame's ball box on it: ${neighbour?.toFixed(3)}`);
    check(matched === r.pts && overlap !== null && overlap >= 0.9,
      `paused at ${r.pts.toFixed(3)} s: document ${matched === r.pts ? 'of that frame' : `of ${matched}`}, ` +
      `ball overlap ${overlap === null ? 'none' : overlap.toFixed(3)}`);
    if (k === PAUSED_CHECKS >> 1) await page.screenshot({ path: join(out, `view-${options.mode}.png`) });
  }
  writeFileSync(join(out, 'page-state.json'), JSON.stringify({ ...state, overlaps, console: consoleLines }, null, 1));
} catch (error) {
  check(false, String(error));
} finally {
  if (browser) await browser.close();
  if (viewEnded === null) view.kill('SIGINT');
  await new Promise((resolve) => (viewEnded === null ? view.on('exit', resolve) : resolve()));
}
console.log(failures.length ? `${failures.length} checks failed` : 'all checks passed');
process.exit(failures.length ? 1 : 0);
