import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { PARA_ALPHABET, PARA_MAX_UNITS, decodePara, encodePara } from '../ovix-para.mjs';

// A small repeatable generator, so a failing text can be reproduced.
function random(salt) {
  let state = salt >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

describe('alphabet', () => {
  test('has 41 distinct printable ASCII characters and no marker, separator or "?"', () => {
    assert.equal(PARA_ALPHABET.length, 41);
    assert.equal(new Set(PARA_ALPHABET).size, 41);
    for (const c of PARA_ALPHABET) {
      const code = c.charCodeAt(0);
      assert.ok(code > 0x20 && code < 0x7f, `printable: ${c}`);
    }
    for (const c of 'z#?') assert.ok(!PARA_ALPHABET.includes(c), c);
  });
});

describe('encodePara', () => {
  test('chooses the compact form only when every unit is below 1681', () => {
    const rows = [
      ['all below', 'abc\u0690', true],
      ['one unit at 1681', 'abc\u0691', false],
      ['a single wide unit', '\uffff', false],
      ['U+0000 alone', '\0', true],
    ];
    for (const [name, plain, compact] of rows) {
      const encoded = encodePara(plain);
      assert.equal(encoded.startsWith('z'), compact, name);
      assert.equal(encoded.length, compact ? 1 + 2 * plain.length : 3 * plain.length, name);
    }
  });

  test('writes only alphabet characters after the marker', () => {
    const encoded = encodePara('ftp.example#21#user#\u5bc6\u7801#\u76ee\u5f55');
    for (const c of encoded) assert.ok(PARA_ALPHABET.includes(c), c);
  });

  test('refuses what is not a string', () => {
    for (const value of [undefined, null, 42, ['a']]) {
      assert.throws(() => encodePara(value), TypeError);
      assert.throws(() => decodePara(value), TypeError);
    }
  });
});

describe('decodePara', () => {
  test('counts a character outside ASCII as digit 0', () => {
    // "上" stands for a byte outside the alphabet; the group reads 0, 1, 1.
    assert.equal(decodePara('\u4e0aaa'), String.fromCharCode(42));
  });

  test('gives back every random text that encodePara wrote', () => {
    const next = random(20261230);
    for (let round = 0; round < 300; ++round) {
      const length = 1 + Math.floor(next() * 64);
      const wide = round % 2 === 0;
      const units = Array.from({ length }, () => Math.floor(next() * (wide ? 0x10000 : 1681)));
      const plain = String.fromCharCode(...units);
      assert.equal(decodePara(encodePara(plain)), plain, `round ${round}`);
    }
  });

  test('handles the longest texts without exceeding the call stack', () => {
    const plain = '\uffff'.repeat(PARA_MAX_UNITS);
    assert.equal(decodePara(encodePara(plain)), plain);
  });
});
