// SPDX-License-Identifier: LGPL-2.1-or-later
// The web reader on the format's own examples and vectors, labels and
// 64-bit members, and inputs that must not make it throw.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { LABEL_BYTES, UNTRACKED_OBJECT_ID, readDocument, label } from '../src/zarn-reader.js';
import { UUID, documentOfPayload, findDocument } from '../src/zarn-sei.js';
import { random } from './documents.js';
import { bits, sourceRoot, utf8 } from './helpers.js';

const format = readFileSync(join(sourceRoot, 'docs', 'format.md'), 'utf8');

/** The hex bytes of an indented block of docs/format.md after a line that holds `after`. @param {string} after */
function bytesAfter(after) {
  const lines = format.split('\n');
  const start = lines.findIndex((line) => line.includes(after));
  const block = [];
  for (let i = start + 1; i < lines.length; i++) {
    if (lines[i].startsWith('    ')) block.push(lines[i]);
    else if (block.length) break;
  }
  return block.join(' ').replace(/\.\.\./g, '').trim().split(/\s+/).map((h) => parseInt(h, 16));
}

describe('docs/format.md', () => {
  test('the SEI example in bytes: the document is found in the access unit', () => {
    const unit = Uint8Array.from(bytesAfter('(17 bytes, S = 33) becomes'));
    assert.equal(unit.length, 6 + 4 + 1 + 1 + 1 + 16 + 17 + 1 + 4);
    const found = findDocument(unit, { codec: 'h264' });
    assert.equal(found.found, 'ours');
    assert.equal(new TextDecoder().decode(found.document), '{"frames":[null]}');
    assert.deepEqual([found.start, found.end], [6, 6 + 4 + 37]);
    assert.deepEqual(readDocument(found.document), { ok: true, batch: false, frames: [null] });
  });

  test('the example document, member by member', () => {
    const text = format.split('\n').find((line) => line.startsWith('    {"frames":[{"frame_num":7'));
    const result = readDocument(text.trim());
    assert.ok(result.ok && result.batch);
    const [frame] = result.frames;
    assert.equal(frame.frame_num, 7);
    assert.equal(frame.id, 42n);
    assert.deepEqual(frame.ts, { received: 1600000000000n, corrected: 0n, img_pts: 0n });
    assert.deepEqual(frame.resolution, { src: [960, 540], mux: [640, 360] });
    const [car] = frame.objects;
    assert.deepEqual([car.left, car.top, car.width, car.height, car.confidence], [10, 20, 30, 40, 0.5]);
    assert.equal(car.obj_label, 'car');
    assert.equal(car.tracker.object_id, 3n);
    assert.deepEqual(car.classifiers, [{ classifier_id: 2, labels: [{ result_label: 'red', result_prob: 0.75 }] }]);
  });

  test('every float vector reads back to the sender\'s float', () => {
    const rows = [...format.matchAll(/^\| `0x([0-9a-f]{8})` \| `([^`]+)` \|/gm)];
    assert.ok(rows.length >= 9, 'the table is there');
    for (const [, pattern, text] of rows) {
      const result = readDocument(`{"frames":[{"frame_num":0,"objects":[{"left":${text}}]}]}`);
      assert.ok(result.ok);
      assert.equal(bits(result.frames[0].objects[0].left), parseInt(pattern, 16), text);
    }
  });
});

describe('members the demux stores in its own way', () => {
  const one = (members) => readDocument(`{"frames":[{"frame_num":1,"objects":[{${members}}]}]}`).frames[0].objects[0];

  test('64-bit integers stay exact past 2^53', () => {
    const frame = readDocument('{"frames":[{"id":9007199254740993,"ts":{"received":18446744073709551615,' +
      '"corrected":-9223372036854775808,"img_pts":9223372036854775807}}]}').frames[0];
    assert.equal(frame.id, 9007199254740993n);
    assert.deepEqual(frame.ts, { received: -1n, corrected: -(2n ** 63n), img_pts: 2n ** 63n - 1n });
    assert.equal(one('"tracker":{"object_id":18446744073709551614}').tracker.object_id, 2n ** 64n - 2n);
    assert.equal(one('"tracker":{"object_id":-1}').tracker.object_id, 2n ** 64n - 1n);
    assert.equal(one('"tracker":{"object_id":1e30}').tracker.object_id, 2n ** 63n - 1n);
    assert.equal(one('"tracker":{"object_id":7.9}').tracker.object_id, 7n);
    assert.equal(one('').tracker.object_id, UNTRACKED_OBJECT_ID);
  });

  test('resolution members keep their low 32 bits, signed', () => {
    const frame = readDocument('{"frames":[{"resolution":{"src":[4294967295,2147483648],"mux":[7]}}]}').frames[0];
    assert.deepEqual(frame.resolution, { src: [-1, -2147483648], mux: [7, 0] });
  });

  test('floats are 32-bit, saturated at the range, and null keeps the default', () => {
    const o = one('"left":0.1,"top":1e300,"width":-1e300,"height":null,"confidence":16777217');
    assert.deepEqual([o.left, o.top, o.width, o.height, o.confidence],
      [Math.fround(0.1), 3.4028234663852886e38, -3.4028234663852886e38, 0, 16777216]);
    assert.equal(Object.is(one('"left":-0.0').left, -0), true);
    assert.equal(Object.is(one('"left":-0').left, 0), true, 'an integer -0 is zero');
  });

  test('labels: 127 bytes at most, cut before a character that does not fit, and at U+0000', () => {
    const cases = [
      ['a'.repeat(127), 'a'.repeat(127)],
      ['a'.repeat(128), 'a'.repeat(127)],
      ['a'.repeat(126) + 'é', 'a'.repeat(126)],
      ['a'.repeat(125) + 'é', 'a'.repeat(125) + 'é'],
      ['a'.repeat(124) + '😀', 'a'.repeat(124)],
      ['a'.repeat(123) + '😀b', 'a'.repeat(123) + '😀'],
      ['car\u0000bus', 'car'],
    ];
    for (const [given, kept] of cases) {
      assert.equal(label(given), kept);
      assert.ok(utf8(label(given)).length <= LABEL_BYTES);
      assert.equal(one(`"obj_label":${JSON.stringify(given)}`).obj_label, kept);
    }
    assert.equal(one('"display_text":"a\\u0000b"').display_text, 'a');
  });

  test('class entries: one classifier per run of one id, one empty one for none', () => {
    const o = one('"classes":[{"classifier_id":2,"result_label":"red"},{"classifier_id":2,"result_label":"big"},' +
      '{"result_label":"same"},{"classifier_id":5,"result_label":"x","result_prob":0.5}]');
    assert.deepEqual(o.classifiers.map((c) => [c.classifier_id, c.labels.map((l) => l.result_label)]),
      [[2, ['red', 'big', 'same']], [5, ['x']]]);
    assert.deepEqual(one('"classes":[]').classifiers, [{ classifier_id: 0, labels: [] }]);
    assert.deepEqual(one('').classifiers, []);
  });

  test('refused: what the demux leaves untouched', () => {
    const refused = ['', 'frames', '{"frames":[]} x', '{"a":1e400}', '{"a":18446744073709551616}',
      '{"a":"\\ud800"}', '{"frames":[]}\u0000', '[1,]', `{"a":${'['.repeat(64)}${']'.repeat(64)}}`,
      new Uint8Array([0x7b, 0xff, 0x7d])];
    for (const input of refused) assert.equal(readDocument(input).ok, false, String(input).slice(0, 40));
    assert.equal(readDocument(`${'['.repeat(64)}${']'.repeat(64)}`).ok, true, '64 levels are taken');
  });
});

describe('no input makes the reader throw', () => {
  test('arbitrary bytes, as a document and as an access unit', () => {
    const r = random(99);
    const inputs = [null, undefined, 5, {}, new ArrayBuffer(3), new Uint8Array(0), utf8('{"frames":[null]}')];
    for (let i = 0; i < 3000; i++) {
      const n = Math.floor(r() * 64);
      inputs.push(Uint8Array.from({ length: n }, () => (r() < 0.5 ? pick(r) : Math.floor(r() * 256))));
    }
    for (const input of inputs) {
      const result = readDocument(/** @type {any} */ (input));
      assert.equal(typeof result.ok, 'boolean');
      if (input instanceof Uint8Array)
        for (const codec of ['h264', 'h265'])
          for (const lengthSize of [0, 1, 2, 4])
            assert.ok(['none', 'damaged', 'ours'].includes(findDocument(input, { codec, lengthSize }).found));
    }
    function pick(r) {
      return [0, 1, 3, 0x06, 0x05, 0x80, 0xff, 0x7b, 0x22, 0x5b, 0xa2][Math.floor(r() * 11)];
    }
  });
});

describe('hls.js payloads', () => {
  test('a user_data_unregistered payload is ours only with our UUID', () => {
    const doc = utf8('{"frames":[null]}');
    assert.deepEqual(documentOfPayload(Uint8Array.from([...UUID, ...doc])), doc);
    assert.equal(documentOfPayload(Uint8Array.from([...UUID.subarray(0, 15), 0, ...doc])), null);
    assert.equal(documentOfPayload(UUID.subarray(0, 8)), null);
  });
});

describe("README's example", () => {
  test('runs as written on an access unit, and prints the objects', async () => {
    const readme = readFileSync(join(sourceRoot, 'README.md'), 'utf8');
    const example = readme.split("**The reader in a page of one's own.**")[1].split('```js\n')[1].split('```')[0];
    const { buildAccessUnit } = await import('./documents.js');
    const text = format.split('\n').find((line) => line.startsWith('    {"frames":[{"frame_num":7')).trim();
    const unit = buildAccessUnit({ name: 'H.264 byte-stream', codec: 'h264', lengthSize: 0 }, [utf8(text)]);
    const web = new URL('../src/', import.meta.url);
    const program = `const accessUnit = Uint8Array.from(${JSON.stringify([...unit])});\n` +
      example.replace(/from '\.\/(zarn-[a-z-]+\.js)'/g, (_, file) => `from '${new URL(file, web)}'`);
    const dir = mkdtempSync(join(tmpdir(), 'zarn-readme-'));
    try {
      const path = join(dir, 'example.mjs');
      writeFileSync(path, program);
      const printed = execFileSync(process.execPath, [path]).toString();
      assert.equal(printed, 'car 10 20 30 40 3n\n');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
