// Small checks that every page script runs before it sends a value to the native side or trusts one
// that came back. The identifier, text and URL checks mirror the native rules byte for byte, so the
// page refuses exactly what the native side would refuse.

export type Plain = Record<string, unknown>;

const FORBIDDEN_KEYS = new Set(['__proto__', 'prototype', 'constructor']);

/** A value built only from plain data: no class instance, accessor, symbol key or prototype trick. */
export function isPlainDataObject(value: unknown): value is Plain {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const proto: unknown = Object.getPrototypeOf(value);
  if (proto !== Object.prototype && proto !== null) return false;
  for (const key of Reflect.ownKeys(value)) {
    if (typeof key !== 'string' || FORBIDDEN_KEYS.has(key)) return false;
    const descriptor = Object.getOwnPropertyDescriptor(value, key);
    if (!descriptor || !descriptor.enumerable || !('value' in descriptor)) return false;
  }
  return true;
}

/** Any object that is not an array, whatever its prototype. */
export function isLooseObject(value: unknown): value is Plain {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** Every required key is the object's own, and the object has no key outside required and optional. */
export function hasExactKeys(value: object, required: readonly string[], optional: readonly string[] = []): boolean {
  for (const key of required) if (!Object.hasOwn(value, key)) return false;
  for (const key of Object.keys(value)) {
    if (!required.includes(key) && !optional.includes(key)) return false;
  }
  return true;
}

const IDENTIFIER = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$/;

/** The native identifier rule: 1 to 128 ASCII letters, digits and ". _ : -", starting with a letter or digit. */
export function isIdentifier(value: unknown): value is string {
  return typeof value === 'string' && IDENTIFIER.test(value);
}

/** Bytes of the UTF-8 form of a text; a lone surrogate is encoded as U+FFFD (3 bytes), as the encoder does. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length && isTrailSurrogate(text.charCodeAt(i + 1))) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

function isTrailSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

/** The native text rule: at most `limit` bytes of UTF-8 and no NUL. */
export function isText(value: unknown, limit: number): value is string {
  return typeof value === 'string' && !value.includes('\0') && utf8Length(value) <= limit;
}

/** A finite number from low to high, both included. */
export function isNumberInRange(value: unknown, low: number, high: number): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= low && value <= high;
}

// White space in the Unicode sense (the White_Space property), which is what the native rule trims:
// it differs from String.prototype.trim on U+0085 (white space) and U+FEFF (not white space).
const EDGE_WHITE_SPACE = /^[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]|[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]$/;
// A control character, the space or a backslash anywhere.
const URL_FORBIDDEN = /[\0- \\]/;

/** The native URL rule: the parsed URL of an absolute URL without user name or password, or nothing. */
export function parseUrl(value: unknown): URL | undefined {
  if (!isText(value, 4096)) return undefined;
  if (EDGE_WHITE_SPACE.test(value) || URL_FORBIDDEN.test(value)) return undefined;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return undefined;
  }
  if (url.username !== '' || url.password !== '') return undefined;
  return url;
}

const UPLOAD_RECEIPT_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const DOWNLOAD_RECEIPT_ID = /^[0-9a-f-]{36}$/;
const TOKEN = /^[0-9a-f]{32}$/;

/** A version 4 UUID in lower case: the receipt of an upload. */
export function isUploadReceiptId(value: unknown): value is string {
  return typeof value === 'string' && UPLOAD_RECEIPT_ID.test(value);
}

export interface DownloadReceipt {
  id: string;
  size: number;
}

/** Exactly {id, size}: an id of 36 lower-case hexadecimal digits and hyphens, a size of 1 to `limit`. */
export function isDownloadReceipt(value: unknown, limit: number): value is DownloadReceipt {
  if (!isLooseObject(value) || !hasExactKeys(value, ['id', 'size'])) return false;
  const { id, size } = value;
  return typeof id === 'string' && DOWNLOAD_RECEIPT_ID.test(id) && Number.isInteger(size) && (size as number) >= 1 && (size as number) <= limit;
}

/** 32 lower-case hexadecimal digits. */
export function isToken(value: unknown): value is string {
  return typeof value === 'string' && TOKEN.test(value);
}

export interface PointWithToken {
  x: number;
  y: number;
  token: string | null;
}

/** Exactly {x, y, token}: safe integer coordinates and a token or null. */
export function isPointWithToken(value: unknown): value is PointWithToken {
  if (!isLooseObject(value) || !hasExactKeys(value, ['x', 'y', 'token'])) return false;
  return Number.isSafeInteger(value.x) && Number.isSafeInteger(value.y) && (value.token === null || isToken(value.token));
}
