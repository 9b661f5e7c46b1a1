// vectors.json holds the cases that the control's C++ tests read too.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { PARA_ALPHABET, decodePara, encodePara } from '../ovix-para.mjs';

const file = new URL('./vectors.json', import.meta.url);
const vectors = JSON.parse(readFileSync(file, 'utf8'));

function units(value) {
  return typeof value === 'string' ? value : String.fromCharCode(...value);
}

/** A plain text: a string, an array of code units, or {prefix, repeat, times, suffix}. */
function plainText(value) {
  if (typeof value === 'string' || Array.isArray(value)) return units(value);
  return units(value.prefix ?? '') + units(value.repeat).repeat(value.times) + units(value.suffix ?? '');
}

/** An encoded text: a string or {prefix, repeat, times, suffix}. */
function encodedText(value) {
  if (typeof value === 'string') return value;
  return (value.prefix ?? '') + value.repeat.repeat(value.times) + (value.suffix ?? '');
}

describe('shared vectors', () => {
  test('the alphabet is the one the control holds', () => {
    assert.equal(PARA_ALPHABET, vectors.alphabet);
  });

  test('encodes and decodes each round-trip text', () => {
    for (const row of vectors.roundTrip) {
      const plain = plainText(row.plain);
      const encoded = encodedText(row.encoded);
      assert.equal(encodePara(plain), encoded, `encode: ${row.name}`);
      assert.equal(decodePara(encoded), plain, `decode: ${row.name}`);
    }
  });

  test('decodes texts that no encoder writes', () => {
    for (const row of vectors.decodeOnly) {
      assert.equal(decodePara(encodedText(row.encoded)), plainText(row.plain), row.name);
    }
  });

  test('rejects undecodable texts with the control\'s error number', () => {
    for (const row of vectors.decodeErrors) {
      assert.throws(() => decodePara(encodedText(row.encoded)), { number: row.error }, row.name);
    }
  });

  test('rejects unencodable texts with the control\'s error number', () => {
    for (const row of vectors.encodeErrors) {
      assert.throws(() => encodePara(plainText(row.plain)), { number: row.error }, row.name);
    }
  });
});
