// Types of the Para encoder (ovix-para.mjs), as `ovix-upload-element/para`.
//
//   import { encodePara } from 'ovix-upload-element/para';
//   up.Para = encodePara(`${host}#${port}#${user}#${password}#${dir}`);

/** The 41 digits of the code. */
export declare const PARA_ALPHABET: string;
/** The most UTF-16 code units a Para text can carry. */
export declare const PARA_MAX_UNITS: 32767;
/** The control's error numbers, on the `number` of a thrown Error. */
export declare const ParaError: Readonly<{ INVALID_CALL: 5; OVERFLOW: 6; SUBSCRIPT_OUT_OF_RANGE: 9 }>;
/** Encodes "host#port#user#password#directory"; throws (number 5) for an empty or too long text. */
export declare function encodePara(text: string): string;
/** Decodes a Para text as the control does for ASCII input. */
export declare function decodePara(encoded: string): string;
