// SPDX-License-Identifier: LGPL-2.1-or-later
// The web reader against the demux itself: on every document the tests
// have, the same verdict (restored or refused) and the same restored
// values, floats to the bit; and in every access unit the same document
// found, or the same refusal.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { readDocument } from '../src/zarn-reader.js';
import { findDocument } from '../src/zarn-sei.js';
import { generatedDocuments, accessUnitForms, buildAccessUnit, damagedAccessUnits } from './documents.js';
import { asDemuxValues, buildRoot, demuxAccessUnits, demuxDocuments, noDemux, sourceRoot, utf8 } from './helpers.js';

/** @param {string} name @param {Uint8Array[]} documents */
function assertAgree(name, documents) {
  const demux = demuxDocuments(documents);
  let restored = 0;
  documents.forEach((document, i) => {
    const ours = asDemuxValues(readDocument(document));
    const shown = Buffer.from(document).toString('utf8', 0, 300);
    assert.deepEqual(ours, demux[i], `${name} ${i}: ${shown}`);
    if (ours.restored) restored++;
  });
  return restored;
}

/** Files under a folder of the source tree, each as bytes. @param {string} folder */
function filesUnder(folder) {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) out.push(new Uint8Array(readFileSync(path)));
    }
  };
  walk(join(sourceRoot, folder));
  return out;
}

describe('the reader agrees with the demux', { skip: noDemux }, () => {
  test('on the good and bad documents of the schema test', () => {
    const dump = execFileSync('python3', ['-c', `
import json, sys
sys.path.insert(0, sys.argv[1])
import check_schema as s
docs = list(s.GOOD.values()) + list(s.BAD.values())
print(json.dumps([(d.encode() if isinstance(d, str) else d).hex() for d in docs]))
`, join(sourceRoot, 'tests', 'schema')], { maxBuffer: 1 << 28 });
    const documents = JSON.parse(dump.toString()).map((hex) => new Uint8Array(Buffer.from(hex, 'hex')));
    assert.ok(documents.length > 10, 'the schema test has its documents');
    const restored = assertAgree('schema document', documents);
    assert.ok(restored > 0 && restored < documents.length, 'some restored, some refused');
  });

  test('on every stored fuzz input, as a document', () => {
    const inputs = [...filesUnder('tests/fuzz/corpus'), ...filesUnder('tests/fuzz/regressions')];
    assert.ok(inputs.length > 0);
    assertAgree('fuzz input', inputs);
  });

  test('on generated documents, good and bad', () => {
    const documents = generatedDocuments(3000, 20261213);
    const restored = assertAgree('generated document', documents);
    // The generator makes both kinds, in numbers.
    assert.ok(restored > 600 && restored < 2900, `${restored} of ${documents.length} restored`);
  });

  test('on the documents the mux writes from the demo\'s stand-ins', (t) => {
    if (!buildRoot) return t.skip('ZARN_BUILD_ROOT is not set');
    const work = mkdtempSync(join(tmpdir(), 'zarn-web-'));
    try {
      const log = join(work, 'documents.log');
      const env = {
        ...process.env,
        GST_PLUGIN_PATH: `${buildRoot}/src:${buildRoot}/demo/gstzarndemo`,
        GST_REGISTRY: join(work, 'registry.bin'),
      };
      // Batches with objects, trackers and classes, then buffer-level records.
      execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=40', '!',
        'video/x-raw,width=320,height=240', '!', 'zarndemorecords', '!', 'zarndemostreammux', '!',
        'zarndemodetector', 'num-objects=20', 'seed=5', '!', 'zarnnvmetamux', `savepath=${log}`, '!',
        'fakesink'], { env, timeout: 60000 });
      execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=10', '!', 'zarndemorecords',
        '!', 'zarnnvmetamux', `savepath=${log}`, '!', 'fakesink'], { env, timeout: 60000 });
      const documents = readFileSync(log, 'utf8').split(',\n').filter((d) => d !== '').map(utf8);
      assert.equal(documents.length, 50);
      assert.equal(assertAgree('written document', documents), 50);
      const first = readDocument(documents[0]);
      assert.ok(first.ok && first.batch && first.frames[0].objects.length === 20,
        '20 objects, the ball among them');
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  });

  test('on access units in every form, whole, damaged and cut short', () => {
    const documents = generatedDocuments(40, 7).filter((d) => !d.includes(0));
    for (const form of accessUnitForms) {
      const units = [];
      for (const document of documents) {
        const unit = buildAccessUnit(form, [document]);
        units.push(unit, buildAccessUnit(form, [utf8('{"frames":[null]}'), document]));
        units.push(...damagedAccessUnits(form, unit));
        for (let n = 0; n < unit.length; n += 1 + (n >> 3)) units.push(unit.subarray(0, n));
      }
      const demux = demuxAccessUnits(units, form.codec, form.lengthSize);
      let ours = 0;
      units.forEach((unit, i) => {
        const found = findDocument(unit, form);
        const expected = demux[i];
        assert.equal(found.found, expected.found, `${form.name} unit ${i}`);
        if (found.found === 'ours') {
          ours++;
          assert.equal(Buffer.from(found.document).toString('hex'), expected.document);
          assert.deepEqual([found.start, found.end], [expected.start, expected.end]);
        }
      });
      assert.ok(ours >= documents.length * 2, `${form.name}: ${ours} found`);
    }
  });

  test('on every stored fuzz input, as an access unit', () => {
    const inputs = [...filesUnder('tests/fuzz/corpus'), ...filesUnder('tests/fuzz/regressions')];
    for (const form of accessUnitForms) {
      const demux = demuxAccessUnits(inputs, form.codec, form.lengthSize);
      inputs.forEach((input, i) => {
        const found = findDocument(input, form);
        assert.equal(found.found, demux[i].found, `${form.name} input ${i}`);
        if (found.found === 'ours')
          assert.equal(Buffer.from(found.document).toString('hex'), demux[i].document);
      });
    }
  });
});
