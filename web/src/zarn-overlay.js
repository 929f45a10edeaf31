// SPDX-License-Identifier: LGPL-2.1-or-later
// Draws a video frame and the objects of its document into one canvas, so
// that boxes never show over another frame than their own: each object's
// box in the colour of its kind, and above it its label, tracker id and
// classes, as the demo's own overlay (demo/gstzarndemo) draws them.
/** One colour per kind of object the demo's detector reports; the ball magenta. */
export const COLOURS = {
  ball: 'rgb(255,0,255)',
  car: 'rgb(255,40,40)',
  person: 'rgb(40,255,40)',
  bicycle: 'rgb(40,120,255)',
  truck: 'rgb(255,220,0)',
};
const OTHER = 'rgb(0,255,255)';

/** @param {string} label */
export const colourOf = (label) => COLOURS[label] ?? OTHER;

/**
 * The object's caption: label, tracker id (the low 32 bits, as the demo
 * shows it) and every class label.
 * @param {import('./zarn-reader.js').DocumentObject} o
 */
export function caption(o) {
  let text = o.obj_label;
  if (o.tracker.tracker_confidence !== 0) text += ` #${o.tracker.object_id & 0xffffffffn}`;
  for (const c of o.classifiers) for (const l of c.labels) text += ` ${l.result_label}`;
  return text;
}

/**
 * Where an object's box lies on a picture of the given size. Boxes are in
 * the stream muxer's coordinates (the frame's "mux" resolution), or the
 * picture's own where the document has none.
 * @param {import('./zarn-reader.js').Frame} frame
 * @param {import('./zarn-reader.js').DocumentObject} o
 * @param {number} width @param {number} height
 */
export function boxOnPicture(frame, o, width, height) {
  const [muxWidth, muxHeight] = frame.resolution.mux;
  const sx = muxWidth > 0 && muxHeight > 0 ? width / muxWidth : 1;
  const sy = muxWidth > 0 && muxHeight > 0 ? height / muxHeight : 1;
  return { left: o.left * sx, top: o.top * sy, width: o.width * sx, height: o.height * sy };
}

/**
 * Draws the picture (a video element, a VideoFrame, an image) and, when
 * there is one, the frame entry's objects over it.
 * @param {CanvasRenderingContext2D} ctx
 * @param {CanvasImageSource} picture
 * @param {import('./zarn-reader.js').Frame | null} frame
 */
export function drawFrame(ctx, picture, frame) {
  const { width, height } = ctx.canvas;
  ctx.drawImage(picture, 0, 0, width, height);
  if (!frame) return;
  ctx.save();
  ctx.lineWidth = Math.max(2, Math.round(width / 320));
  ctx.font = `bold ${Math.max(11, Math.round(width / 60))}px sans-serif`;
  ctx.textBaseline = 'alphabetic';
  for (const o of frame.objects) {
    const box = boxOnPicture(frame, o, width, height);
    const colour = colourOf(o.obj_label);
    ctx.strokeStyle = colour;
    ctx.strokeRect(Math.trunc(box.left), Math.trunc(box.top), Math.trunc(box.width), Math.trunc(box.height));
    const text = caption(o);
    const size = parseInt(ctx.font.replace(/^bold /, ''), 10);
    const y = box.top > size + 7 ? box.top - 5 : box.top + box.height + size + 5;
    ctx.fillStyle = 'rgba(0,0,0,0.6)';
    ctx.fillRect(Math.trunc(box.left) - 1, y - size - 1, ctx.measureText(text).width + 4, size + 4);
    ctx.fillStyle = colour;
    ctx.fillText(text, Math.trunc(box.left) + 1, y);
  }
  ctx.restore();
}
