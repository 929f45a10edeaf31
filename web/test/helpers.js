// SPDX-License-Identifier: LGPL-2.1-or-later
// What the tests share: the demux's own verdicts and values through
// tests/web/restored_values.cpp, and the reader's results in the same form.
import { execFileSync } from 'node:child_process';

export const sourceRoot = process.env.ZARN_SOURCE_ROOT ?? new URL('../..', import.meta.url).pathname;
export const buildRoot = process.env.ZARN_BUILD_ROOT;
const restoredValues = process.env.ZARN_RESTORED_VALUES;

/** Why the comparisons with the demux cannot run here, or undefined. */
export const noDemux = restoredValues
  ? undefined
  : 'ZARN_RESTORED_VALUES names no restored_values program (meson test runs this with it)';

/** @param {Uint8Array[]} inputs @param {string[]} args */
function runDemux(inputs, args) {
  const records = inputs.map((input) => {
    const length = Buffer.alloc(4);
    length.writeUInt32LE(input.length);
    return Buffer.concat([length, Buffer.from(input.buffer, input.byteOffset, input.length)]);
  });
  const out = execFileSync(restoredValues, args, {
    input: Buffer.concat(records),
    maxBuffer: 1 << 30,
    env: { ...process.env, GST_DEBUG: '0' },
  });
  const lines = out.toString('utf8').split('\n').filter((line) => line !== '');
  if (lines.length !== inputs.length) throw new Error(`${lines.length} answers for ${inputs.length} inputs`);
  return lines.map((line) => JSON.parse(line));
}

/** What the demux restores from each document. @param {Uint8Array[]} documents */
export const demuxDocuments = (documents) => runDemux(documents, ['document']);

/**
 * What the demux finds in each access unit.
 * @param {Uint8Array[]} units @param {'h264' | 'h265'} codec @param {number} lengthSize
 */
export const demuxAccessUnits = (units, codec, lengthSize) =>
  runDemux(units, ['sei', codec, String(lengthSize)]);

/** A float's 32-bit pattern. @param {number} f */
export function bits(f) {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, f);
  return view.getUint32(0);
}

/** @param {import('../src/zarn-reader.js').Frame} frame */
function records(frame) {
  const out = [];
  if (frame.id !== null)
    out.push(['id', String(frame.id), String(frame.ts.received), String(frame.ts.corrected),
              String(frame.ts.img_pts)]);
  out.push(['dims', ...frame.resolution.src, ...frame.resolution.mux]);
  return out;
}

/** @param {import('../src/zarn-reader.js').DocumentObject} o */
function objectValues(o) {
  const t = o.tracker;
  return {
    box: [o.left, o.top, o.width, o.height].map(bits),
    class_id: o.class_id,
    classifiers: o.classifiers.map((c) => ({
      id: c.classifier_id,
      labels: c.labels.map((l) => [l.result_label, bits(l.result_prob)]),
    })),
    confidence: bits(o.confidence),
    display_text: o.display_text,
    obj_label: o.obj_label,
    object_id: String(t.object_id),
    tracker: [t.left, t.top, t.width, t.height].map(bits),
    tracker_confidence: bits(t.tracker_confidence),
  };
}

/**
 * The reader's result in the form restored_values prints: the records the
 * demux attaches to the buffer, and its batch.
 * @param {ReturnType<typeof import('../src/zarn-reader.js').readDocument>} result
 */
export function asDemuxValues(result) {
  if (!result.ok) return { restored: false };
  const frames = result.frames;
  return {
    batch: result.batch
      ? {
          frames: frames.map((f) =>
            f === null
              ? { frame_num: 0, objects: [], user: [] }
              : { frame_num: f.frame_num, objects: f.objects.map(objectValues), user: records(f) }),
          max_frames: frames.length,
        }
      : null,
    records: frames.flatMap((f) => (f === null ? [] : records(f))),
    restored: true,
  };
}

/** Bytes of a text. @param {string} text */
export const utf8 = (text) => new TextEncoder().encode(text);
