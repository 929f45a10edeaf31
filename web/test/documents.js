// SPDX-License-Identifier: LGPL-2.1-or-later
// Inputs for the comparisons with the demux: documents generated from a
// seed, good and bad, and access units built byte by byte in each form the
// mux writes, whole and damaged.
import { UUID } from '../src/zarn-sei.js';

/** A small seeded generator (mulberry32): the same inputs on every run. @param {number} seed */
export function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Number texts where readers part ways: beyond 2^53, beyond 64 bits, -0,
// float rounding and range, fractions in integer members.
const NUMBERS = [
  '0', '-0', '1', '-1', '7', '42', '640', '2147483647', '2147483648', '4294967295', '4294967296',
  '-2147483649', '9007199254740993', '9223372036854775807', '9223372036854775808',
  '18446744073709551615', '-9223372036854775808', '1600000000000', '0.5', '-0.0', '0.1',
  '1.5', '-2.5', '100.0', '1e2', '1E-2', '0.8999999761581421', '801.1299438476563',
  '16777217', '16777217.0', '3.4028234663852886e+38', '3.5e38', '-3.5e38', '1e300', '1e-400',
  '-1e-400', '1.401298464324817e-45', '7e-46', '1e30', '-1e30', '9.2233720368547758e18',
  '1.8446744073709552e19', '123456789012345678901234567890.5',
];
// Refused by the demux's parser, each for its own reason.
const BAD_NUMBERS = ['18446744073709551616', '-9223372036854775809', '1e400', '-1e400',
  '99999999999999999999999'];
const STRINGS = ['"car"', '""', '"é"', '"a\\u0000b"', '"\\u00e9\\ud83d\\ude00"', '"tab\\there"',
  '"\\"q\\""', '"\\/"', '"\u20ac"'];
const BAD_STRINGS = ['"\\ud800"', '"\\udc00x"', '"\u0001"', '"\\x"'];

/** @param {() => number} r @param {readonly string[]} list */
const pick = (r, list) => list[Math.floor(r() * list.length)];

/** A label of n characters drawn from one, two, three and four byte ones. @param {() => number} r */
function label(r) {
  const chars = ['a', 'é', '€', '😀', 'Z'];
  const n = pick(r, [0, 1, 5, 42, 63, 64, 126, 127, 128, 130]);
  let out = '';
  for (let i = 0; i < n; i++) out += pick(r, chars);
  return JSON.stringify(out);
}

/** @param {() => number} r */
function number(r) {
  return r() < 0.08 ? pick(r, ['null', 'true', '"3"', '[]', '{}']) : pick(r, NUMBERS);
}

/** @param {() => number} r @param {[string, () => string][]} members */
function object(r, members) {
  const out = [];
  for (const [name, value] of members) {
    if (r() < 0.1) continue;
    out.push(`"${name}":${value()}`);
    // A name that comes twice: the last value counts.
    if (r() < 0.03) out.push(`"${name}":${value()}`);
  }
  if (r() < 0.05) out.push(`"unknown":${number(r)}`);
  if (r() < 0.3) out.sort(() => r() - 0.5);
  return `{${out.join(',')}}`;
}

/** @param {() => number} r @param {number} n @param {() => string} item */
const array = (r, n, item) => `[${Array.from({ length: Math.floor(r() * (n + 1)) }, item).join(',')}]`;

/** @param {() => number} r @param {boolean} batch */
function frame(r, batch) {
  if (r() < 0.05) return pick(r, ['null', '3', '"x"', '[]']);
  const members = [
    ['frame_num', () => number(r)],
    ['id', () => number(r)],
    ['ts', () => object(r, [['received', () => number(r)], ['pipeline_time', () => number(r)],
                            ['corrected', () => number(r)], ['img_pts', () => number(r)]])],
    ['resolution', () => (r() < 0.1 ? number(r) : object(r, [
      ['src', () => array(r, 3, () => number(r))], ['mux', () => array(r, 3, () => number(r))]]))],
  ];
  if (batch) members.push(['objects', () => (r() < 0.05 ? '{}' : array(r, 5, () => obj(r)))]);
  return object(r, /** @type {[string, () => string][]} */ (members));
}

/** @param {() => number} r */
function obj(r) {
  if (r() < 0.04) return pick(r, ['null', '1', '"o"']);
  const classifierIds = ['1', '2', '2', '0', 'null'];
  return object(r, [
    ['left', () => number(r)], ['top', () => number(r)], ['width', () => number(r)],
    ['height', () => number(r)], ['confidence', () => number(r)],
    ['class_id', () => number(r)],
    ['obj_label', () => (r() < 0.1 ? pick(r, STRINGS.concat(['5', 'null'])) : label(r))],
    ['display_text', () => pick(r, STRINGS.concat(['null']))],
    ['tracker', () => (r() < 0.1 ? number(r) : object(r, [
      ['left', () => number(r)], ['top', () => number(r)], ['width', () => number(r)],
      ['height', () => number(r)], ['tracker_confidence', () => number(r)],
      ['object_id', () => number(r)]]))],
    ['classes', () => (r() < 0.05 ? '{}' : array(r, 3, () => (r() < 0.05 ? '7' : object(r, [
      ['classifier_id', () => pick(r, classifierIds)], ['result_label', () => label(r)],
      ['result_prob', () => number(r)]]))))],
  ]);
}

/** Ways to spoil a good document, each refused by the demux. @param {() => number} r @param {string} text */
function spoil(r, text) {
  switch (Math.floor(r() * 8)) {
    case 0: return text.slice(0, Math.floor(r() * text.length));
    case 1: return text.replace(/[0-9]+(\.[0-9]+)?/, pick(r, BAD_NUMBERS));
    case 2: return text.replace(/"[^"]*"/, pick(r, BAD_STRINGS));
    case 3: return `${text},`;
    case 4: return text.replace('{', '{"frames":' + '['.repeat(70) + ']'.repeat(70) + ',');
    case 5: return text.replace(']', ',]');
    case 6: return `${text}\u0000`;
    default: return `${text}x`;
  }
}

/**
 * n documents: batch and buffer-level ones with every member's value drawn
 * from the cases above, a quarter of them spoiled, and a few whole-document
 * oddities (byte order marks, white space, other roots).
 * @param {number} n @param {number} seed @returns {Uint8Array[]}
 */
export function generatedDocuments(n, seed) {
  const r = random(seed);
  const out = [];
  for (let i = 0; i < n; i++) {
    const batch = r() < 0.7;
    let text = `{"frames":${array(r, 4, () => frame(r, batch))}}`;
    if (r() < 0.03) text = pick(r, ['[]', '5', '"frames"', '{"frames":{}}', '{"frames":[]}', 'null']);
    if (r() < 0.25) text = spoil(r, text);
    if (r() < 0.05) text = ` \n\t${text}\r\n`;
    let bytes = new TextEncoder().encode(text);
    if (r() < 0.03) bytes = Uint8Array.from([0xef, 0xbb, 0xbf, ...bytes]);
    if (r() < 0.02) bytes = Uint8Array.from([...bytes.subarray(0, bytes.length >> 1), 0xc3, 0x28, ...bytes.subarray(bytes.length >> 1)]);
    out.push(bytes);
  }
  return out;
}

/**
 * @typedef {{ name: string, codec: 'h264' | 'h265', lengthSize: number }} Form
 * @type {Form[]}
 */
export const accessUnitForms = [
  { name: 'H.264 byte-stream', codec: 'h264', lengthSize: 0 },
  { name: 'H.264 avc, 4-byte lengths', codec: 'h264', lengthSize: 4 },
  { name: 'H.264 avc, 2-byte lengths', codec: 'h264', lengthSize: 2 },
  { name: 'H.265 byte-stream', codec: 'h265', lengthSize: 0 },
  { name: 'H.265 hvc1', codec: 'h265', lengthSize: 4 },
];

/** Emulation prevention over bytes that follow a NAL header. @param {number[]} rbsp */
function escape(rbsp) {
  const out = [];
  let zeros = 0;
  for (const b of rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push(3);
      zeros = 0;
    }
    out.push(b);
    zeros = b === 0 ? zeros + 1 : 0;
  }
  return out;
}

/** Our SEI NAL unit, without its start code or length. @param {Form} form @param {Uint8Array} document */
export function seiNal(form, document) {
  const size = UUID.length + document.length;
  const rbsp = [5, ...Array(Math.floor(size / 255)).fill(0xff), size % 255, ...UUID, ...document, 0x80];
  return [...(form.codec === 'h264' ? [0x06] : [0x4e, 0x01]), ...escape(rbsp)];
}

/** @param {Form} form @param {number[]} nal */
function framed(form, nal) {
  if (form.lengthSize === 0) return [0, 0, 0, 1, ...nal];
  const length = [];
  for (let i = form.lengthSize - 1; i >= 0; i--) length.push(Math.floor(nal.length / 256 ** i) % 256);
  return [...length, ...nal];
}

/**
 * An access unit: delimiter, parameter set, our messages in order, then a
 * slice that holds 00 00 03 as slices do.
 * @param {Form} form @param {Uint8Array[]} documents
 */
export function buildAccessUnit(form, documents) {
  const h264 = form.codec === 'h264';
  const nals = [
    h264 ? [0x09, 0x10] : [0x46, 0x01, 0x50],
    h264 ? [0x67, 0x42, 0xc0, 0x1e, 0xd9] : [0x42, 0x01, 0x01, 0x60],
    ...documents.map((d) => seiNal(form, d)),
    h264 ? [0x65, 0x88, 0x84, 0x00, 0x00, 0x03, 0x01, 0x7f] : [0x26, 0x01, 0xaf, 0x00, 0x00, 0x03, 0x02, 0x11],
  ];
  return Uint8Array.from(nals.flatMap((nal) => framed(form, nal)));
}

/** The unit with one byte changed, inserted or removed at places that matter. @param {Form} form @param {Uint8Array} unit */
export function damagedAccessUnits(form, unit) {
  const out = [];
  const prefix = form.lengthSize || 4;
  // Our NAL unit follows the delimiter and the parameter set.
  const h264 = form.codec === 'h264';
  const sei = prefix * 2 + (h264 ? 2 + 5 : 3 + 4);
  const header = sei + prefix + (h264 ? 1 : 2);
  const change = (at, value) => {
    const copy = Uint8Array.from(unit);
    if (at < copy.length) copy[at] = value;
    out.push(copy);
  };
  change(header + 1, 0xff); // payload size past the NAL unit
  change(header + 1, 0x10); // payload size smaller than the UUID
  change(header + 2, 0xa3); // another UUID
  change(header, 4); // another payload type
  const trailing = unit.findIndex((b, i) => i > header && b === 0x80 && unit[i + 1] === 0 && unit[i + 2] === 0);
  if (trailing > 0) change(trailing, 0x81); // no trailing bits
  // A start code, and sequences no NAL unit holds, inside the message.
  for (const third of [0, 1, 2])
    out.push(Uint8Array.from([...unit.subarray(0, header + 20), 0, 0, third, ...unit.subarray(header + 20)]));
  out.push(Uint8Array.from([...unit.subarray(0, header + 19), ...unit.subarray(header + 20)])); // a byte lost
  return out;
}
