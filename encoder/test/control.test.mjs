// The JavaScript encoder against the control's own decoder and encoder,
// reached through the ovixupload command of the build that ctest runs.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { decodePara, encodePara } from '../ovix-para.mjs';

const binaryDir = process.env.OVIX_BINARY_DIR;
const command = binaryDir && join(binaryDir, 'host', 'cli', 'ovixupload');
const skip = command && existsSync(command) ? false : 'ovixupload is not built (OVIX_BINARY_DIR)';

function ovixupload(...args) {
  const run = spawnSync(command, ['para', ...args], { encoding: 'utf8', timeout: 10_000 });
  assert.equal(run.error, undefined, `ovixupload ${args.join(' ')}`);
  return run;
}

function hexUnits(text) {
  return Array.from(text, (_, i) => text.charCodeAt(i).toString(16).toUpperCase().padStart(4, '0')).join(' ');
}

// A repeatable generator, so a failing text can be reproduced.
function random(salt) {
  let state = salt >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

describe('against the control', { skip }, () => {
  test('the control decodes what this encoder writes, unit for unit', () => {
    const next = random(7);
    const texts = [
      '127.0.0.1#2121#uploader#pass-word#media/2026',
      '\u670d\u52a1\u5668#21#\u7528\u6237#\u5bc6\u7801#\u4e0a\u4f20',
      '\0#\ud800#\udfff#\uffff#\u0690',
    ];
    for (let round = 0; round < 12; ++round) {
      const top = round % 2 === 0 ? 0x10000 : 1681;
      texts.push(String.fromCharCode(...Array.from({ length: 1 + round * 5 }, () => Math.floor(next() * top))));
    }
    for (const text of texts) {
      const run = ovixupload('decode', '--units', encodePara(text));
      assert.equal(run.status, 0, run.stderr);
      assert.equal(run.stdout, `${hexUnits(text)}\n`);
    }
  });

  test('this decoder reads what the control encodes', () => {
    for (const text of ['h#21#u#p#d', '\u4e0a\u4f20\u76ee\u5f55#-1.5', 'x\u{1F600}y']) {
      const run = ovixupload('encode', text);
      assert.equal(run.status, 0, run.stderr);
      assert.equal(run.stdout, `${encodePara(text)}\n`);
      assert.equal(decodePara(run.stdout.trimEnd()), text);
    }
  });

  test('both sides reject the same texts with the same number', () => {
    for (const encoded of ['za', 'P8b', '888']) {
      const run = ovixupload('decode', encoded);
      assert.equal(run.status, 1);
      const number = Number(/^error (\d+):/.exec(run.stderr)?.[1]);
      assert.throws(() => decodePara(encoded), { number }, encoded);
    }
  });
});
