// SPDX-License-Identifier: LGPL-2.1-or-later
// The live view: the stream with the edge's boxes, read from the stream
// itself. Each frame the browser shows is drawn into the canvas together
// with the objects of the document that arrived with it (same presentation
// time), so a box is never shown over another frame.
//
//   view.html?src=/hls/playlist.m3u8   an HLS stream, through hls.js (default)
//   view.html?webrtc                   WebRTC from web_view.py --mode webrtc:
//                                      documents read from each received
//                                      frame, matched by RTP timestamp
//
// What happens is announced as events on window, for whatever watches the
// page (an extension, a test, another script of a page that embeds this
// one), each with its details:
//   zarnview-document  { bytes, pts, ok, frame }: a document arrived; ok:
//                      the reader took it; frame: its first frame, or null;
//   zarnview-frame     { mediaTime, pts, frame, late }: a frame was drawn
//                      with the document of time pts (null: none); late: a
//                      frame drawn before its document came, drawn again;
//   zarnview-encoded   { frames, damaged }: WebRTC's encoded frames so far;
//   zarnview-error     { message }.
import Hls from 'hls.js';

import { onDocuments } from '../src/zarn-hls.js';
import { drawFrame } from '../src/zarn-overlay.js';
import { readDocument } from '../src/zarn-reader.js';

const params = new URLSearchParams(location.search);
const video = /** @type {HTMLVideoElement} */ (document.getElementById('video'));
const canvas = /** @type {HTMLCanvasElement} */ (document.getElementById('view'));
const status = /** @type {HTMLElement} */ (document.getElementById('status'));
const ctx = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d'));

// A document belongs to the frame whose presentation time is its own; the
// two clocks are one, but each is rounded on its own way to the page.
const SAME_FRAME_SECONDS = 0.004;
// Documents kept for frames still to be shown: bounded, however long the
// page runs.
const KEPT = 20000;

const counts = { documents: 0, frames: 0, withoutDocument: 0, errors: 0 };
const webrtc = params.has('webrtc');
// WebRTC frames are known by their RTP timestamp (90 kHz), HLS ones by
// their presentation time: both in seconds here.
const RTP_CLOCK = 90000;

/** Documents by presentation time, in order. @type {{ pts: number, frame: import('../src/zarn-reader.js').Frame | null }[]} */
const timeline = [];

/** @param {string} name @param {object} detail */
const announce = (name, detail) => window.dispatchEvent(new CustomEvent(`zarnview-${name}`, { detail }));

let lastMediaTime = -1;
let lastDrawnWithout = false;

/** @param {Uint8Array} bytes @param {number} pts */
function addDocument(bytes, pts) {
  counts.documents++;
  const result = readDocument(bytes);
  // One source: the batch's first frame is the picture's.
  const frame = result.ok ? result.frames[0] ?? null : null;
  announce('document', { bytes, pts, ok: result.ok, frame });
  if (!result.ok) return;
  const entry = { pts, frame };
  let i = timeline.length;
  while (i > 0 && timeline[i - 1].pts > pts) i--;
  if (i > 0 && Math.abs(timeline[i - 1].pts - pts) < SAME_FRAME_SECONDS) timeline[i - 1] = entry;
  else timeline.splice(i, 0, entry);
  // A frame drawn before its document came (a WebRTC frame's document comes
  // from a worker) is drawn again with it, while it is still the one shown.
  if (lastDrawnWithout && Math.abs(pts - lastMediaTime) < SAME_FRAME_SECONDS) {
    lastDrawnWithout = false;
    drawFrame(ctx, video, entry.frame);
    counts.withoutDocument--;
    announce('frame', { mediaTime: lastMediaTime, pts, frame: entry.frame, late: true });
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
  counts.frames++;
  if (!entry) counts.withoutDocument++;
  announce('frame', { mediaTime, pts: entry ? entry.pts : null, frame: entry ? entry.frame : null, late: false });
  status.textContent = `frames ${counts.frames}, documents ${counts.documents}` +
    (counts.withoutDocument ? `, frames without a document ${counts.withoutDocument}` : '') +
    (counts.errors ? `, errors ${counts.errors}` : '');
  video.requestVideoFrameCallback(onFrame);
}

/** @param {string} what */
function fail(what) {
  counts.errors++;
  status.textContent = `error: ${what}`;
  announce('error', { message: what });
}

function playHls() {
  const src = params.get('src') ?? '/hls/playlist.m3u8';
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

async function playWebRtc() {
  if (!('RTCRtpScriptTransform' in window)) {
    fail('this browser has no RTCRtpScriptTransform');
    return;
  }
  const pc = new RTCPeerConnection();
  pc.ontrack = (event) => {
    const worker = new Worker('./zarn-webrtc-worker.js', { type: 'module' });
    const channel = new MessageChannel();
    channel.port1.onmessage = ({ data }) => {
      announce('encoded', { frames: data.counts.frames, damaged: data.counts.damaged });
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
    const { sdp } = await post('/webrtc/offer', {});
    await pc.setRemoteDescription({ type: 'offer', sdp });
    await pc.setLocalDescription(await pc.createAnswer());
    // Every candidate in the answer: no trickle.
    await new Promise((resolve) => {
      if (pc.iceGatheringState === 'complete') resolve(undefined);
      pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && resolve(undefined));
    });
    await post('/webrtc/answer', { sdp: pc.localDescription?.sdp });
  } catch (error) {
    fail(`signalling: ${error}`);
  }
}

video.addEventListener('error', () => fail(`video: ${video.error?.message ?? 'error'}`));
video.requestVideoFrameCallback(onFrame);
if (webrtc) playWebRtc();
else playHls();
