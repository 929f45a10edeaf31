// SPDX-License-Identifier: LGPL-2.1-or-later
// Put into the live view's page by the browser check before the page's own
// scripts (playwright's addInitScript): it keeps what the page announces
// (its zarnview-* events) and gives the check, as window.zarnView, the
// counts, the documents received with their times, the frames drawn, and
// ways to pause the video and measure the ball's box on the shown frame. A
// classic script: it runs before any module.
(() => {
  // Same as the page's: a document belongs to the frame of its own time.
  const SAME_FRAME_SECONDS = 0.004;
  const KEPT = 20000;
  const stats = { documents: 0, refused: 0, framesDrawn: 0, framesWithoutDocument: 0, errors: 0, framesDrawnLate: 0,
    encodedFrames: 0, damaged: 0 };
  const received = [];
  const shown = [];
  const errors = [];
  const delays = [];
  /** Documents by time, in order, as the page keeps them. */
  const timeline = [];
  const peers = [];
  let lastMediaTime = -1;
  // Loaded now: measuring a paused frame must not wait for it.
  const overlay = location.protocol.startsWith('http') ? import('/src/zarn-overlay.js') : null;

  // Every peer connection the page makes, for its candidates.
  if (window.RTCPeerConnection) {
    const Native = window.RTCPeerConnection;
    window.RTCPeerConnection = class extends Native {
      constructor(...args) {
        super(...args);
        peers.push(this);
      }
    };
  }

  const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

  function documentAt(mediaTime) {
    let best;
    for (const entry of timeline) if (Math.abs(entry.pts - mediaTime) < SAME_FRAME_SECONDS) best = entry;
    return best;
  }

  window.addEventListener('zarnview-document', ({ detail }) => {
    stats.documents++;
    if (received.length < KEPT) received.push({ pts: detail.pts, hex: hex(detail.bytes) });
    if (!detail.ok) {
      stats.refused++;
      return;
    }
    let i = timeline.length;
    while (i > 0 && timeline[i - 1].pts > detail.pts) i--;
    const entry = { pts: detail.pts, frame: detail.frame };
    if (i > 0 && Math.abs(timeline[i - 1].pts - detail.pts) < SAME_FRAME_SECONDS) timeline[i - 1] = entry;
    else timeline.splice(i, 0, entry);
  });

  window.addEventListener('zarnview-frame', ({ detail }) => {
    if (detail.late) {
      // Drawn before its document came, now drawn with it.
      stats.framesWithoutDocument--;
      stats.framesDrawnLate++;
      const last = shown[shown.length - 1];
      if (last && last.pts === null) last.pts = detail.pts;
      return;
    }
    lastMediaTime = detail.mediaTime;
    stats.framesDrawn++;
    if (detail.pts === null) stats.framesWithoutDocument++;
    else if (detail.frame && detail.frame.id !== null && detail.frame.ts.received !== 0n && delays.length < KEPT)
      delays.push(Date.now() - Number(detail.frame.ts.received));
    if (shown.length < KEPT) shown.push({ mediaTime: detail.mediaTime, pts: detail.pts });
  });

  window.addEventListener('zarnview-encoded', ({ detail }) => {
    stats.encodedFrames = detail.frames;
    stats.damaged = detail.damaged;
  });

  window.addEventListener('zarnview-error', ({ detail }) => {
    stats.errors++;
    if (errors.length < 100) errors.push(detail.message);
  });

  const video = () => document.getElementById('video');

  /**
   * How well the ball's box of the shown frame's document (or of the
   * document at pts) covers the ball in the frame's own pixels
   * (intersection over union); null without a ball box or a ball.
   */
  async function ballOverlap(pts) {
    const { boxOnPicture } = await overlay;
    const entry = documentAt(pts ?? lastMediaTime);
    const ball = entry?.frame?.objects.find((o) => o.obj_label === 'ball');
    if (!entry || !entry.frame || !ball) return null;
    const v = video();
    const width = v.videoWidth;
    const height = v.videoHeight;
    const scratch = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true });
    if (!scratch) return null;
    scratch.drawImage(v, 0, 0, width, height);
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

  /** Shows the frame at pts paused; resolves with its time once it is drawn. */
  function showPaused(pts) {
    video().pause();
    return new Promise((resolve) => {
      const drawn = stats.framesDrawn;
      const check = () => (stats.framesDrawn > drawn ? resolve(lastMediaTime) : setTimeout(check, 10));
      video().currentTime = pts;
      check();
    });
  }

  /** Stops a live stream's drawing; resolves with the last frame's time. */
  function freeze() {
    video().pause();
    return new Promise((resolve) => setTimeout(() => resolve(lastMediaTime), 200));
  }

  function delayMedian() {
    if (!delays.length) return null;
    const sorted = [...delays].sort((a, b) => a - b);
    return sorted[sorted.length >> 1];
  }

  /** The addresses of every ICE candidate, local and remote. */
  async function candidateAddresses() {
    const out = [];
    for (const peer of peers)
      (await peer.getStats()).forEach((report) => {
        if (report.type === 'local-candidate' || report.type === 'remote-candidate') out.push(report.address ?? report.ip);
      });
    return out;
  }

  window.zarnView = {
    stats, received, shown, errors, ballOverlap, showPaused, delayMedian, freeze, candidateAddresses,
    documentAt: (t) => documentAt(t)?.pts ?? null,
    get mediaTime() { return lastMediaTime; },
  };
})();
