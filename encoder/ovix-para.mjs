/**
 * The Para code: how a host page hands UC_FtpUpload its FTP settings.
 *
 * The plain settings text ("host#port#user#password#directory") is written
 * in base 41, one group of digits per UTF-16 code unit: "z" and two digits a
 * unit when every unit is below 1681, otherwise three digits a unit.
 *
 *   import { encodePara } from './ovix-para.mjs';
 *   control.Para = encodePara(`${host}#${port}#${user}#${password}#${dir}`);
 *
 * @module ovix-para
 */

/**
 * The 41 digits, digit value = position. The control holds the same
 * sequence; it has neither "z" (the compact-form marker), "#" (the field
 * separator) nor "?" (what an unreadable byte becomes on the control's side).
 * @type {string}
 */
export const PARA_ALPHABET = '4aM9yWgtwkK7Y6ANmBbS532jTDFURicLVhJQusPG8';

/** The most code units a Para text can carry. */
export const PARA_MAX_UNITS = 32767;

const COMPACT_LIMIT = 41 * 41;

/** The control's error numbers, on the `number` property of a thrown Error. */
export const ParaError = Object.freeze({
  INVALID_CALL: 5,
  OVERFLOW: 6,
  SUBSCRIPT_OUT_OF_RANGE: 9,
});

function fail(number, message) {
  const error = new Error(message);
  error.number = number;
  return error;
}

/**
 * Encodes a plain settings text for the control's Para property.
 *
 * @param {string} text the plain text, 1 to 32767 UTF-16 code units; any
 *   code unit is allowed, lone surrogates and U+0000 included.
 * @returns {string} the compact form when every code unit is below 1681,
 *   otherwise the full form; alphabet characters and "z" only.
 * @throws {Error} with `number` 5 for an empty or a too long text.
 */
export function encodePara(text) {
  if (typeof text !== 'string') throw new TypeError('encodePara expects a string');
  if (text.length === 0) throw fail(ParaError.INVALID_CALL, 'nothing to encode');
  if (text.length > PARA_MAX_UNITS) {
    throw fail(ParaError.INVALID_CALL, `text longer than ${PARA_MAX_UNITS} code units`);
  }
  let compact = true;
  for (let i = 0; i < text.length && compact; ++i) compact = text.charCodeAt(i) < COMPACT_LIMIT;

  const A = PARA_ALPHABET;
  const parts = new Array(text.length);
  for (let i = 0; i < text.length; ++i) {
    const v = text.charCodeAt(i);
    parts[i] = compact
      ? A[Math.floor(v / 41)] + A[v % 41]
      : A[Math.floor(v / 1681)] + A[Math.floor(v / 41) % 41] + A[v % 41];
  }
  return (compact ? 'z' : '') + parts.join('');
}

/**
 * Decodes a Para text as the control does for ASCII input.
 *
 * Each character counts as one byte. A character that is not an alphabet
 * digit (a space, "#", a later "z", anything outside ASCII) counts as 0;
 * characters after the last whole group are ignored. Unlike the control,
 * which reads non-ASCII characters as the bytes of its code page, this side
 * never fails on where a position lies.
 *
 * @param {string} encoded
 * @returns {string} one code unit per group; may hold U+0000 and lone surrogates.
 * @throws {Error} with `number` 9 when the text holds no whole group, 6 when
 *   it holds more than 32767 groups, 5 when a group's value exceeds 65535.
 */
export function decodePara(encoded) {
  if (typeof encoded !== 'string') throw new TypeError('decodePara expects a string');
  if (encoded.length === 0) throw fail(ParaError.SUBSCRIPT_OUT_OF_RANGE, 'empty Para text');
  const compact = encoded[0] === 'z';
  const n = encoded.length;
  const groups = compact ? Math.floor((n - 1) / 2) : Math.floor(n / 3);
  if (groups === 0) throw fail(ParaError.SUBSCRIPT_OUT_OF_RANGE, 'Para text holds no whole group');
  if (groups > PARA_MAX_UNITS) {
    throw fail(ParaError.OVERFLOW, `Para text holds more than ${PARA_MAX_UNITS} groups`);
  }
  const digit = (i) => Math.max(0, PARA_ALPHABET.indexOf(encoded[i]));
  const width = compact ? 2 : 3;
  const first = compact ? 1 : 0;
  const units = new Array(groups);
  let tooLarge = false;
  for (let k = 0; k < groups; ++k) {
    let value = 0;
    for (let i = first + k * width, end = i + width; i < end; ++i) value = value * 41 + digit(i);
    tooLarge ||= value > 0xffff;
    units[k] = value;
  }
  if (tooLarge) throw fail(ParaError.INVALID_CALL, 'Para group value above 65535');
  // In slices, so that a long text stays within the argument limit.
  let out = '';
  for (let k = 0; k < groups; k += 8192) out += String.fromCharCode(...units.slice(k, k + 8192));
  return out;
}
