// SPDX-License-Identifier: LGPL-2.1-or-later
// The metadata document of zarnnvmetamux, read as zarnnvmetademux reads it:
// the same documents refused, and for the others the same values, with
// 64-bit integers exact (BigInt) and every float member narrowed to 32 bits
// as the SDK's fields hold it. docs/format.md describes the document.
//
// Works in browsers and in node (18 and later). Nothing here throws: every
// failure is a result with `ok: false`.

import { parse } from 'lossless-json';

/** The SDK's object id of an object no tracker followed. */
export const UNTRACKED_OBJECT_ID = 0xffffffffffffffffn;

/** Bytes of a label ("obj_label", "result_label"): the SDK's arrays less their NUL. */
export const LABEL_BYTES = 127;

// The demux's parser refuses a value inside more than this many arrays and
// objects, counting the value itself.
const MAX_DEPTH = 64;
const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;
const UINT64_MAX = 2n ** 64n - 1n;
const FLOAT_MAX = 3.4028234663852886e38;

/**
 * @typedef {{ received: bigint, corrected: bigint, img_pts: bigint }} Times
 * @typedef {{ result_label: string, result_prob: number }} ClassLabel
 * @typedef {{ classifier_id: number, labels: ClassLabel[] }} Classifier
 * @typedef {{ left: number, top: number, width: number, height: number,
 *             tracker_confidence: number, object_id: bigint }} Tracker
 * @typedef {{ left: number, top: number, width: number, height: number,
 *             confidence: number, class_id: number, obj_label: string,
 *             display_text: string, tracker: Tracker,
 *             classifiers: Classifier[] }} DocumentObject
 * @typedef {{ frame_num: number, id: bigint | null, ts: Times,
 *             resolution: { src: number[], mux: number[] },
 *             objects: DocumentObject[] }} Frame
 * @typedef {{ ok: true, batch: boolean, frames: (Frame | null)[] }} Restored
 * @typedef {{ ok: false, error: string }} Refused
 */

// A number as the document wrote it; its kind decides the conversions, as
// the demux's parser tells integers from numbers with a fraction or an
// exponent.
class DocumentNumber {
  /** @param {string} text */
  constructor(text) {
    this.text = text;
    this.integer = !/[.eE]/.test(text);
    /** @type {bigint | number} */
    this.value = this.integer ? BigInt(text) : Number(text);
    // Checked as it is read: a value that a later duplicate name replaces
    // still makes the demux's parser refuse the document.
    if (this.integer ? this.value < INT64_MIN || this.value > UINT64_MAX : !Number.isFinite(this.value))
      throw new Refusal(`number ${text} beyond ${this.integer ? '64 bits' : "a double's range"}`);
  }
}

class Refusal extends Error {}

/**
 * Reads a document: its bytes (Uint8Array, ArrayBuffer) or its text.
 * @param {Uint8Array | ArrayBuffer | string} input
 * @returns {Restored | Refused}
 */
export function readDocument(input) {
  try {
    return { ok: true, ...restore(parseDocument(input)) };
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
}

/** @param {Uint8Array | ArrayBuffer | string} input */
function parseDocument(input) {
  let bytes;
  if (typeof input === 'string') bytes = new TextEncoder().encode(input);
  else if (input instanceof ArrayBuffer) bytes = new Uint8Array(input);
  else if (input instanceof Uint8Array) bytes = input;
  else throw new Refusal('not bytes or text');
  if (bytes.includes(0)) throw new Refusal('the document holds a NUL byte');
  let text;
  try {
    // One byte order mark is dropped, as JSON text may start with one.
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new Refusal('the document is not valid UTF-8');
  }
  checkDepth(text);
  const root = parse(text, undefined, {
    parseNumber: (number) => new DocumentNumber(number),
    // A name that comes twice keeps its last value; the value it replaces
    // must be valid all the same.
    onDuplicateKey: ({ oldValue, newValue }) => {
      checkStrings(oldValue);
      return newValue;
    },
  });
  checkStrings(root);
  return root;
}

// Refuses text nested deeper than the demux's parser takes, before a
// recursive parse could run out of stack on it.
/** @param {string} text */
function checkDepth(text) {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++;
      else if (c === 0x22) inString = false;
      continue;
    }
    if (c === 0x5b || c === 0x7b) {
      if (++depth > MAX_DEPTH) throw new Refusal(`nested deeper than ${MAX_DEPTH} levels`);
    } else if (c === 0x5d || c === 0x7d) {
      depth--;
    } else if (c > 0x20 && c !== 0x2c && c !== 0x3a && depth >= MAX_DEPTH) {
      // A string, number or literal inside the deepest container.
      throw new Refusal(`nested deeper than ${MAX_DEPTH} levels`);
    }
    if (c === 0x22) inString = true;
  }
}

const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

// The demux's parser refuses strings with half a surrogate pair, which
// escapes can write.
/** @param {unknown} value */
function checkStrings(value) {
  if (typeof value === 'string') {
    if (loneSurrogate.test(value)) throw new Refusal('a string holds half a surrogate pair');
  } else if (Array.isArray(value)) {
    value.forEach(checkStrings);
  } else if (value && typeof value === 'object' && !(value instanceof DocumentNumber)) {
    for (const [name, member] of Object.entries(value)) {
      checkStrings(name);
      checkStrings(member);
    }
  }
}

// Conversions of document numbers to the SDK's fields; undefined for what
// is not a number (null included), which leaves a field at its default.

/** @param {unknown} v @returns {bigint | undefined} */
export function toInt64(v) {
  if (!(v instanceof DocumentNumber)) return undefined;
  if (v.integer) return BigInt.asIntN(64, /** @type {bigint} */ (v.value));
  // A fraction is cut toward zero; beyond the range the value saturates.
  const d = Math.trunc(/** @type {number} */ (v.value));
  if (d >= 2 ** 63) return INT64_MAX;
  if (d < -(2 ** 63)) return INT64_MIN;
  return BigInt(d);
}

/** @param {unknown} v @returns {number | undefined} */
export function toInt32(v) {
  const wide = toInt64(v);
  return wide === undefined ? undefined : Number(BigInt.asIntN(32, wide));
}

/** @param {unknown} v @returns {number | undefined} */
export function toFloat(v) {
  if (!(v instanceof DocumentNumber)) return undefined;
  const d = v.integer ? Number(v.value) : /** @type {number} */ (v.value);
  // Beyond a float's range the value saturates rather than turning into an
  // infinity.
  if (d > FLOAT_MAX) return FLOAT_MAX;
  if (d < -FLOAT_MAX) return -FLOAT_MAX;
  return Math.fround(d);
}

/** @param {unknown} v @returns {v is Record<string, unknown>} */
function isObject(v) {
  return typeof v === 'object' && v !== null && !Array.isArray(v) && !(v instanceof DocumentNumber);
}

/** @param {Record<string, unknown>} entry @param {string} name */
function member(entry, name) {
  return Object.prototype.hasOwnProperty.call(entry, name) ? entry[name] : undefined;
}

// The SDK's text fields are C strings: a U+0000 ends them.
/** @param {unknown} v */
function cString(v) {
  if (typeof v !== 'string') return '';
  const nul = v.indexOf('\0');
  return nul < 0 ? v : v.slice(0, nul);
}

/**
 * A label as the SDK's 128-byte arrays keep it: at most 127 bytes of UTF-8,
 * cut before a character that does not fit whole.
 * @param {unknown} v
 */
export function label(v) {
  const text = cString(v);
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= LABEL_BYTES) return text;
  let n = LABEL_BYTES;
  for (let back = 0; back < 3 && n > 0 && (bytes[n] & 0xc0) === 0x80; back++) n--;
  if ((bytes[n] & 0xc0) === 0x80) n = LABEL_BYTES;
  return new TextDecoder().decode(bytes.subarray(0, n));
}

/** @param {unknown} v @param {number} fallback */
const float = (v, fallback = 0) => toFloat(v) ?? fallback;

/** @param {unknown} pair */
function dimensions(pair) {
  const out = [0, 0];
  if (Array.isArray(pair)) for (let i = 0; i < 2 && i < pair.length; i++) out[i] = toInt32(pair[i]) ?? 0;
  return out;
}

/** @param {Record<string, unknown>} entry */
function frameRecords(entry) {
  const id = toInt64(member(entry, 'id'));
  const ts = { received: 0n, corrected: 0n, img_pts: 0n };
  const times = member(entry, 'ts');
  if (id !== undefined && isObject(times))
    for (const name of /** @type {const} */ (['received', 'corrected', 'img_pts']))
      ts[name] = toInt64(member(times, name)) ?? 0n;
  const resolution = member(entry, 'resolution');
  const pairs = isObject(resolution)
    ? { src: dimensions(member(resolution, 'src')), mux: dimensions(member(resolution, 'mux')) }
    : { src: [0, 0], mux: [0, 0] };
  return { id: id ?? null, ts, resolution: pairs };
}

// Consecutive class entries with one "classifier_id" came from one
// classifier; "classes":[] still has one, empty, classifier.
/** @param {unknown[]} classes @returns {Classifier[]} */
function classifiers(classes) {
  /** @type {Classifier[]} */
  const out = [];
  for (const entry of classes) {
    if (!isObject(entry)) continue;
    const id = toInt32(member(entry, 'classifier_id'));
    let current = out[out.length - 1];
    if (!current || (id !== undefined && id !== current.classifier_id)) {
      current = { classifier_id: id ?? 0, labels: [] };
      out.push(current);
    }
    current.labels.push({
      result_label: label(member(entry, 'result_label')),
      result_prob: float(member(entry, 'result_prob')),
    });
  }
  if (out.length === 0) out.push({ classifier_id: 0, labels: [] });
  return out;
}

/** @param {Record<string, unknown>} entry @returns {DocumentObject} */
function documentObject(entry) {
  const tracker = member(entry, 'tracker');
  const tracked = isObject(tracker) ? tracker : {};
  const objectId = isObject(tracker) ? toInt64(member(tracker, 'object_id')) : undefined;
  const classes = member(entry, 'classes');
  return {
    left: float(member(entry, 'left')),
    top: float(member(entry, 'top')),
    width: float(member(entry, 'width')),
    height: float(member(entry, 'height')),
    confidence: float(member(entry, 'confidence')),
    class_id: toInt32(member(entry, 'class_id')) ?? -1,
    obj_label: label(member(entry, 'obj_label')),
    display_text: cString(member(entry, 'display_text')),
    tracker: {
      left: float(member(tracked, 'left')),
      top: float(member(tracked, 'top')),
      width: float(member(tracked, 'width')),
      height: float(member(tracked, 'height')),
      tracker_confidence: float(member(tracked, 'tracker_confidence')),
      object_id: objectId === undefined ? UNTRACKED_OBJECT_ID : BigInt.asUintN(64, objectId),
    },
    classifiers: Array.isArray(classes) ? classifiers(classes) : [],
  };
}

/** @param {unknown} root */
function restore(root) {
  const frames = isObject(root) ? member(root, 'frames') : undefined;
  if (!Array.isArray(frames)) return { batch: false, frames: [] };
  // Batch documents carry "objects" in every frame entry, buffer-level
  // documents in none.
  const batch = frames.some((f) => isObject(f) && Array.isArray(member(f, 'objects')));
  return {
    batch,
    frames: frames.map((entry) => {
      if (!isObject(entry)) return null;
      const objects = member(entry, 'objects');
      return {
        frame_num: toInt32(member(entry, 'frame_num')) ?? 0,
        ...frameRecords(entry),
        objects: batch && Array.isArray(objects) ? objects.filter(isObject).map(documentObject) : [],
      };
    }),
  };
}
