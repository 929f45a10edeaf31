// SPDX-License-Identifier: LGPL-2.1-or-later
// The live view: the stream with the edge's boxes, read from the stream
// itself. Each frame the browser shows is drawn into the canvas together
// with the objects of the document that arrived with it (same presentation
// time), so a box is never shown over another frame.
//
//   view.html?src=hls/playlist.m3u8   an HLS stream, through hls.js (default)
//   view.html?webrtc                   WebRTC from web_view.py --mode webrtc:
//                                      documents read from each received
//                                      frame, matched by RTP timestamp
//
// window.zarnView holds what a test reads: the counts, the documents
// received with their times, and the frames drawn.
import Hls from 'hls.js';

import { onDocuments } from './zarn-hls.js';
import { drawFrame, boxOnPicture } from './zarn-overlay.js';
import { readDocument } from './zarn-reader.js';

const params = new URLSearchParams(location.search);
const video = /** @type {HTMLVideoElement} */ (document.getElementById('video'));
const canvas = /** @type {HTMLCanvasElement} */ (document.getElementById('view'));
const status = /** @type {HTMLElement} */ (document.getElementById('status'));
const ctx = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d'));

// A document belongs to the frame whose presentation time is its own; the
// two clocks are one, but each is rounded on its own way to the page.
const SAME_FRAME_SECONDS = 0.004;
// What the page keeps for a test: bounded, however long it runs.
const KEPT = 20000;

const stats = { documents: 0, refused: 0, framesDrawn: 0, framesWithoutDocument: 0, errors: 0, framesDrawnLate: 0,
  encodedFrames: 0, damaged: 0 };
// From a document's "received" (the sender's clock, ms) to its frame drawn
// here: the delay a person sees, on one machine.
/** @type {number[]} */
const delays = [];
const webrtc = params.has('webrtc');
// WebRTC frames are known by their RTP timestamp (90 kHz), HLS ones by
// their presentation time: both in seconds here.
const RTP_CLOCK = 90000;
/** @type {{ pts: number, hex: string }[]} */
const received = [];
/** @type {{ mediaTime: number, pts: number | null }[]} */
const shown = [];
const errors = [];

/** Documents by presentation time, in order. @type {{ pts: number, frame: import('./zarn-reader.js').Frame | null }[]} */
const timeline = [];

const hex = (/** @type {Uint8Array} */ bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

/** @param {Uint8Array} bytes @param {number} pts */
function addDocument(bytes, pts) {
  stats.documents++;
  if (received.length < KEPT) received.push({ pts, hex: hex(bytes) });
  const result = readDocument(bytes);
  if (!result.ok) {
    stats.refused++;
    return;
  }
  // One source: the batch's first frame is the picture's.
  const entry = { pts, frame: result.frames[0] ?? null };
  let i = timeline.length;
  while (i > 0 && timeline[i - 1].pts > pts) i--;
  if (i > 0 && Math.abs(timeline[i - 1].pts - pts) < SAME_FRAME_SECONDS) timeline[i - 1] = entry;
  else timeline.splice(i, 0, entry);
  // A frame drawn before its document came (a WebRTC frame's document comes
  // from a worker) is drawn again with it, while it is still the one shown.
  if (lastDrawnWithout && Math.abs(pts - lastMediaTime) < SAME_FRAME_SECONDS) {
    lastDrawnWithout = false;
    drawFrame(ctx, video, entry.frame);
    stats.framesWithoutDocument--;
    stats.framesDrawnLate++;
    const last = shown[shown.length - 1];
    if (last && last.pts === null) last.pts = pts;
  }
  // Documents far behind what is shown are of no more use.
  if (timeline.length > 4 * KEPT) timeline.splice(0, timeline.length - KEPT);
}

/** The document of the frame at mediaTime, or undefined. @param {number} mediaTime */
function documentAt(mediaTime) {
  let lo = 0;
  let hi = timeline.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (timeline[mid].pts < mediaTime) lo = mid + 1;
    else hi = mid;
  }
  for (const i of [lo - 1, lo])
    if (i >= 0 && i < timeline.length && Math.abs(timeline[i].pts - mediaTime) < SAME_FRAME_SECONDS) return timeline[i];
  return undefined;
}

let lastMediaTime = -1;
let lastDrawnWithout = false;

/** @param {number} _now @param {VideoFrameCallbackMetadata} metadata */
function onFrame(_now, metadata) {
  const mediaTime = webrtc ? (metadata.rtpTimestamp ?? 0) / RTP_CLOCK : metadata.mediaTime;
  if (canvas.width !== video.videoWidth || canvas.height !== video.videoHeight) {
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
  }
  const entry = documentAt(mediaTime);
  drawFrame(ctx, video, entry ? entry.frame : null);
  lastMediaTime = mediaTime;
  lastDrawnWithout = !entry;
  stats.framesDrawn++;
  if (!entry) stats.framesWithoutDocument++;
  else if (entry.frame && entry.frame.id !== null && entry.frame.ts.received !== 0n && delays.length < KEPT)
    delays.push(Date.now() - Number(entry.frame.ts.received));
  if (shown.length < KEPT) shown.push({ mediaTime, pts: entry ? entry.pts : null });
  status.textContent = `frames ${stats.framesDrawn}, documents ${stats.documents}` +
    (stats.framesWithoutDocument ? `, frames without a document ${stats.framesWithoutDocument}` : '') +
    (stats.errors ? `, errors ${stats.errors}` : '');
  video.requestVideoFrameCallback(onFrame);
}

/** @param {string} what */
function fail(what) {
  stats.errors++;
  if (errors.length < 100) errors.push(what);
  status.textContent = `error: ${what}`;
}

/**
 * How well the ball's box of the shown frame's document (or of the document
 * at `pts`) covers the ball in the frame's own pixels (intersection over
 * union); null without a ball box or a ball. The frame is drawn alone for
 * this, without the boxes.
 * @param {number} [pts]
 */
function ballOverlap(pts) {
  const entry = documentAt(pts ?? lastMediaTime);
  const ball = entry?.frame?.objects.find((o) => o.obj_label === 'ball');
  if (!entry || !entry.frame || !ball) return null;
  const width = video.videoWidth;
  const height = video.videoHeight;
  const scratch = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true });
  if (!scratch) return null;
  scratch.drawImage(video, 0, 0, width, height);
  const pixels = scratch.getImageData(0, 0, width, height).data;
  let left = width, top = height, right = 0, bottom = 0;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      if (0.299 * pixels[i] + 0.587 * pixels[i + 1] + 0.114 * pixels[i + 2] > 128) {
        left = Math.min(left, x);
        top = Math.min(top, y);
        right = Math.max(right, x + 1);
        bottom = Math.max(bottom, y + 1);
      }
    }
  if (right <= left) return null;
  const box = boxOnPicture(entry.frame, ball, width, height);
  const ix = Math.max(0, Math.min(right, box.left + box.width) - Math.max(left, box.left));
  const iy = Math.max(0, Math.min(bottom, box.top + box.height) - Math.max(top, box.top));
  const inter = ix * iy;
  return inter / ((right - left) * (bottom - top) + box.width * box.height - inter);
}

/** Shows the frame at `pts` paused; resolves once it is drawn. @param {number} pts */
function showPaused(pts) {
  video.pause();
  return new Promise((resolve) => {
    const drawn = stats.framesDrawn;
    const check = () => (stats.framesDrawn > drawn ? resolve(lastMediaTime) : setTimeout(check, 10));
    video.currentTime = pts;
    check();
  });
}

/** The median delay, in ms; null before a frame with a time was drawn. */
function delayMedian() {
  if (!delays.length) return null;
  const sorted = [...delays].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

/** Stops drawing on a live stream; resolves with the last frame's time. */
function freeze() {
  video.pause();
  return new Promise((resolve) => setTimeout(() => resolve(lastMediaTime), 200));
}

window.zarnView = {
  stats, received, shown, errors, ballOverlap, showPaused, delayMedian, freeze, candidateAddresses,
  documentAt: (/** @type {number} */ t) => documentAt(t)?.pts ?? null,
  get mediaTime() { return lastMediaTime; },
};

function playHls() {
  const src = params.get('src') ?? 'hls/playlist.m3u8';
  if (!Hls.isSupported()) {
    fail('this browser has no Media Source Extensions with H.264');
    return;
  }
  const hls = new Hls({ enableWorker: false, startPosition: params.has('start') ? Number(params.get('start')) : -1 });
  onDocuments(hls, Hls, addDocument);
  hls.on(Hls.Events.ERROR, (_event, data) => {
    if (data.fatal) fail(`hls.js: ${data.details}`);
  });
  hls.loadSource(src);
  hls.attachMedia(video);
  hls.on(Hls.Events.MANIFEST_PARSED, () => {
    video.play().catch((error) => fail(`play: ${error}`));
  });
}

/** @type {RTCPeerConnection | null} */
let peer = null;

/** The addresses of every ICE candidate, local and remote. */
async function candidateAddresses() {
  if (!peer) return [];
  const out = [];
  (await peer.getStats()).forEach((report) => {
    if (report.type === 'local-candidate' || report.type === 'remote-candidate') out.push(report.address ?? report.ip);
  });
  return out;
}

async function playWebRtc() {
  if (!('RTCRtpScriptTransform' in window)) {
    fail('this browser has no RTCRtpScriptTransform');
    return;
  }
  const pc = new RTCPeerConnection();
  peer = pc;
  pc.ontrack = (event) => {
    const worker = new Worker('./zarn-webrtc-worker.js', { type: 'module' });
    const channel = new MessageChannel();
    channel.port1.onmessage = ({ data }) => {
      stats.encodedFrames = data.counts.frames;
      stats.damaged = data.counts.damaged;
      if (data.document) addDocument(data.document, data.rtpTimestamp / RTP_CLOCK);
    };
    event.receiver.transform = new RTCRtpScriptTransform(worker, { port: channel.port2 }, [channel.port2]);
    video.srcObject = event.streams[0] ?? new MediaStream([event.track]);
    video.play().catch((error) => fail(`play: ${error}`));
  };
  const post = async (path, body) => {
    const reply = await fetch(path, { method: 'POST', body: JSON.stringify(body) });
    if (!reply.ok) throw new Error(`${path}: ${reply.status} ${reply.statusText}`);
    return reply.json();
  };
  try {
    const { sdp } = await post('webrtc/offer', {});
    await pc.setRemoteDescription({ type: 'offer', sdp });
    await pc.setLocalDescription(await pc.createAnswer());
    // Every candidate in the answer: no trickle.
    await new Promise((resolve) => {
      if (pc.iceGatheringState === 'complete') resolve(undefined);
      pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && resolve(undefined));
    });
    await post('webrtc/answer', { sdp: pc.localDescription?.sdp });
  } catch (error) {
    fail(`signalling: ${error}`);
  }
}

video.addEventListener('error', () => fail(`video: ${video.error?.message ?? 'error'}`));
video.requestVideoFrameCallback(onFrame);
if (webrtc) playWebRtc();
else playHls();
