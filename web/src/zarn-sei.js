// SPDX-License-Identifier: LGPL-2.1-or-later
// Finds the metadata document that zarnnvmetamux carrier=sei put into an
// H.264 or H.265 access unit, as zarnnvmetademux finds it: among the NAL
// units before the first slice, the last SEI NAL unit whose first message
// is user_data_unregistered with the project's UUID (docs/format.md, "SEI
// message"). For any source of whole access units: WebRTC encoded frames,
// WebCodecs chunks, a demuxer's samples.

/** The project's user_data_unregistered UUID, a2a4f8dd-76e8-49db-8cbd-2714e0786fb5. */
export const UUID = Uint8Array.of(
  0xa2, 0xa4, 0xf8, 0xdd, 0x76, 0xe8, 0x49, 0xdb, 0x8c, 0xbd, 0x27, 0x14, 0xe0, 0x78, 0x6f, 0xb5);

const PAYLOAD_TYPE = 5;

/**
 * @typedef {'h264' | 'h265'} Codec
 * @typedef {{ found: 'none' }} NotFound
 * @typedef {{ found: 'damaged', why: string }} Damaged
 * @typedef {{ found: 'ours', document: Uint8Array, start: number, end: number }} Found
 */

/** @param {Codec} codec @param {number} header */
const nalType = (codec, header) => (codec === 'h264' ? header & 0x1f : (header >> 1) & 0x3f);
/** @param {Codec} codec @param {number} type */
const isSei = (codec, type) => type === (codec === 'h264' ? 6 : 39);
/** @param {Codec} codec @param {number} type */
const isVcl = (codec, type) =>
  codec === 'h264' ? (type >= 1 && type <= 5) || type === 14 || type === 20 || type === 21 : type <= 31;

// The NAL units of an access unit, up to the first that cannot be read. For
// a byte stream each one ends where the bytes end: its real end is found by
// the reader of its payload at the next start code.
/** @param {Uint8Array} bytes @param {number} lengthSize */
function* nalUnits(bytes, lengthSize) {
  let position = 0;
  for (;;) {
    if (lengthSize === 0) {
      let header = -1;
      for (let i = position; i < bytes.length; i++) {
        if (bytes[i] === 1 && i >= position + 2 && bytes[i - 1] === 0 && bytes[i - 2] === 0) {
          header = i + 1 < bytes.length ? i + 1 : -1;
          break;
        }
      }
      if (header < 0) return;
      let start = header - 3;
      if (start > position && bytes[start - 1] === 0) start--;
      position = header;
      yield { start, header, end: bytes.length };
    } else {
      if (position > bytes.length || bytes.length - position < lengthSize) return;
      let length = 0;
      for (let i = 0; i < lengthSize; i++) length = length * 256 + bytes[position + i];
      const header = position + lengthSize;
      if (length === 0 || length > bytes.length - header) return;
      const start = position;
      position = header + length;
      yield { start, header, end: position };
    }
  }
}

// The RBSP of a NAL unit from its escaped bytes: emulation prevention bytes
// dropped, and 00 00 00, 00 00 01 or 00 00 02 (the next start code) ending it.
class Rbsp {
  /** @param {Uint8Array} bytes @param {number} position @param {number} end */
  constructor(bytes, position, end) {
    this.bytes = bytes;
    this.position = position;
    this.end = end;
    this.zeros = 0;
  }

  /** The next byte, or -1 at the end. */
  next() {
    for (;;) {
      if (this.position >= this.end) return -1;
      const c = this.bytes[this.position];
      if (this.zeros >= 2 && c <= 3) {
        if (c !== 3) return -1;
        this.position++;
        this.zeros = 0;
        continue;
      }
      this.position++;
      this.zeros = c === 0 ? this.zeros + 1 : 0;
      return c;
    }
  }

  /** A value in the standards' 0xFF coding; -1 when it ends early. */
  ffCoded() {
    let value = 0;
    for (let c; (c = this.next()) >= 0; ) {
      value += c;
      if (c !== 0xff) return value;
      if (value > 0x7fffffff) return -1;
    }
    return -1;
  }

  /** The next n bytes, or null when the NAL unit holds fewer. @param {number} n */
  take(n) {
    // Never more than the escaped bytes left could hold.
    if (n > this.end - this.position) return null;
    const out = new Uint8Array(n);
    for (let i = 0; i < n; i++) {
      const c = this.next();
      if (c < 0) return null;
      out[i] = c;
    }
    return out;
  }
}

/**
 * @param {Uint8Array} bytes @param {Codec} codec @param {number} lengthSize
 * @param {{ start: number, header: number, end: number }} nal
 * @returns {NotFound | Damaged | Found}
 */
function readMessage(bytes, codec, lengthSize, nal) {
  const rbsp = new Rbsp(bytes, nal.header + (codec === 'h264' ? 1 : 2), nal.end);
  if (rbsp.ffCoded() !== PAYLOAD_TYPE) return { found: 'none' };
  const size = rbsp.ffCoded();
  const uuid = size < 0 ? null : rbsp.take(UUID.length);
  if (!uuid || !uuid.every((b, i) => b === UUID[i])) return { found: 'none' };
  if (size < UUID.length) return { found: 'damaged', why: 'its payload size is smaller than its UUID' };
  const document = rbsp.take(size - UUID.length);
  if (!document)
    return { found: 'damaged', why: 'its payload runs past the NAL unit, or its emulation prevention is broken' };
  if (rbsp.next() !== 0x80)
    return { found: 'damaged', why: 'its message is not followed by the RBSP trailing bits' };
  const end = rbsp.position;
  if (lengthSize !== 0) {
    if (end !== nal.end) return { found: 'damaged', why: 'its NAL unit holds more than one message' };
    return { found: 'ours', document, start: nal.start, end };
  }
  // Only zero bytes may follow, up to the next start code or the end.
  let i = end;
  while (i < bytes.length && bytes[i] === 0) i++;
  if (i < bytes.length && !(bytes[i] === 1 && i - end >= 2))
    return { found: 'damaged', why: 'its NAL unit holds more than one message' };
  return { found: 'ours', document, start: nal.start, end };
}

/**
 * The document in an access unit.
 * @param {Uint8Array} accessUnit the whole access unit
 * @param {{ codec: Codec, lengthSize?: number }} stream lengthSize: 0 (the
 *   default) for Annex B start codes, else the bytes of each NAL unit's length
 * @returns {NotFound | Damaged | Found} `start` and `end` delimit the NAL
 *   unit with its start code or length
 */
export function findDocument(accessUnit, { codec, lengthSize = 0 }) {
  /** @type {NotFound | Damaged | Found} */
  let last = { found: 'none' };
  try {
    for (const nal of nalUnits(accessUnit, lengthSize)) {
      const type = nalType(codec, accessUnit[nal.header]);
      if (isVcl(codec, type)) break;
      if (!isSei(codec, type)) continue;
      const found = readMessage(accessUnit, codec, lengthSize, nal);
      if (found.found !== 'none') last = found;
    }
  } catch (error) {
    return { found: 'damaged', why: String(error) };
  }
  return last;
}

/**
 * Whether a user_data_unregistered payload (UUID then user data, as players
 * such as hls.js report it) is one of ours; its document if so.
 * @param {Uint8Array} payload
 * @returns {Uint8Array | null}
 */
export function documentOfPayload(payload) {
  if (!(payload instanceof Uint8Array) || payload.length < UUID.length) return null;
  for (let i = 0; i < UUID.length; i++) if (payload[i] !== UUID[i]) return null;
  return payload.subarray(UUID.length);
}
