// Base64 for chunked transfers: uploads in the URL-safe alphabet without padding (no "/", so the
// intake's slash escaping never grows a chunk), downloads in the standard alphabet with padding.

// The binary text handed to the encoder is built in slices, so no call gets millions of arguments.
const SLICE = 8_192;

export const INVALID_FILE_CHUNK = 'The Desktop host returned an invalid file chunk.';
export const INCOMPLETE_FILE_CHUNK = 'The Desktop host returned an incomplete file chunk.';

function binaryText(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += SLICE) {
    text += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  }
  return text;
}

/** Standard Base64 with padding. */
export function encodeBase64(bytes: Uint8Array): string {
  return btoa(binaryText(bytes));
}

/** URL-safe Base64 without padding. */
export function encodeBase64Url(bytes: Uint8Array): string {
  return encodeBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/**
 * Decodes one chunk of standard Base64 that must hold exactly `expected` bytes: a text of the wrong
 * length, or one the decoder refuses, is invalid; one that decodes to another length is incomplete.
 */
export function decodeChunk(text: string, expected: number): Uint8Array {
  if (text.length !== Math.ceil(expected / 3) * 4) throw new Error(INVALID_FILE_CHUNK);
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    throw new Error(INVALID_FILE_CHUNK);
  }
  if (binary.length !== expected) throw new Error(INCOMPLETE_FILE_CHUNK);
  const bytes = new Uint8Array(expected);
  for (let i = 0; i < expected; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
