import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  checkOriginal,
  DEFAULT_PRESENTATION,
  describeOriginal,
  isImagePath,
  isImagePresentation,
  isImageRecord,
  isImageSize,
  normalizeImagePresentation,
  originalFileName,
  readExifOrientation,
  sniffImage,
} from '../src/checks/image';
import {
  hasExactKeys,
  isDownloadReceipt,
  isIdentifier,
  isLooseObject,
  isNumberInRange,
  isPlainDataObject,
  isPointWithToken,
  isText,
  isToken,
  isUploadReceiptId,
  parseUrl,
} from '../src/checks/value';
import { jpeg, orientationExif, png, pngChunk, tiff, webpChunk, webpExtended, webpLossless, webpLossy } from './support/images';

describe('value checks', () => {
  class Thing {
    a = 1;
  }
  const withGetter = Object.defineProperty({}, 'a', { get: () => 1, enumerable: true });
  const hidden = Object.defineProperty({}, 'a', { value: 1, enumerable: false });

  it.each([
    ['a plain object', { a: 1, b: [1] }, true],
    ['an object without prototype', Object.assign(Object.create(null), { a: 1 }), true],
    ['an empty object', {}, true],
    ['null', null, false],
    ['an array', [1], false],
    ['a text', 'a', false],
    ['an object with a getter', withGetter, false],
    ['an object created from a class', new Thing(), false],
    ['an object holding a "constructor" key', { constructor: 1 }, false],
    ['an object holding a "prototype" key', { prototype: 1 }, false],
    ['an object holding an own "__proto__" key', JSON.parse('{"__proto__": 1}'), false],
    ['an object with a symbol key', { [Symbol('s')]: 1 }, false],
    ['an object with a non-enumerable member', hidden, false],
    ['a date', new Date(0), false],
  ])('plain data object: %s -> %s', (_name, value, expected) => {
    expect(isPlainDataObject(value)).toBe(expected);
  });

  it.each([
    [{}, true],
    [new Date(0), true],
    [null, false],
    [[], false],
    ['x', false],
  ])('loose object %#', (value, expected) => {
    expect(isLooseObject(value)).toBe(expected);
  });

  it.each([
    [{ a: 1, b: 2 }, ['a', 'b'], [], true],
    [{ a: 1 }, ['a'], ['b'], true],
    [{ a: 1, b: 2 }, ['a'], ['b'], true],
    [{ a: 1 }, ['a', 'b'], [], false],
    [{ a: 1, c: 2 }, ['a'], ['b'], false],
    [Object.create({ a: 1 }), ['a'], [], false],
  ])('exact keys %#', (value, required, optional, expected) => {
    expect(hasExactKeys(value, required, optional)).toBe(expected);
  });

  it.each([
    ['a', true],
    ['7', true],
    ['a-._:', true],
    ['a'.repeat(128), true],
    ['', false],
    ['a'.repeat(129), false],
    ['-a', false],
    ['.a', false],
    [':a', false],
    ['_a', false],
    ['a b', false],
    ['a/b', false],
    ['é', false],
    [1, false],
  ])('identifier %j -> %s', (value, expected) => {
    expect(isIdentifier(value)).toBe(expected);
  });

  it.each([
    ['', 4096, true],
    ['a'.repeat(4096), 4096, true],
    ['a'.repeat(4097), 4096, false],
    ['é'.repeat(2048), 4096, true],
    ['é'.repeat(64), 128, true],
    ['é'.repeat(64), 127, false],
    ['😀', 4, true],
    ['😀', 3, false],
    ['a\0b', 4096, false],
    [5, 4096, false],
  ])('text %#', (value, limit, expected) => {
    expect(isText(value, limit)).toBe(expected);
  });

  it.each([
    [0, 0, 1, true],
    [1, 0, 1, true],
    [0.5, 0, 1, true],
    [-0.1, 0, 1, false],
    [Number.NaN, 0, 1, false],
    [Infinity, 0, Infinity, false],
    ['1', 0, 1, false],
  ])('number in range %#', (value, low, high, expected) => {
    expect(isNumberInRange(value, low, high)).toBe(expected);
  });

  it.each([
    ['vremo://localhost/vremo.html', 'vremo://localhost/vremo.html'],
    ['http://127.0.0.1:4321/', 'http://127.0.0.1:4321/'],
    ['http://127.0.0.1:4321/caf\u00e9', 'http://127.0.0.1:4321/caf%C3%A9'],
  ])('URL %s passes', (text, href) => {
    expect(parseUrl(text)?.href).toBe(href);
  });

  it.each([
    ['4,097 bytes', `http://a/${'a'.repeat(4088)}`],
    ['a leading space', ' http://a/'],
    ['a trailing no-break space', 'http://a/\u00a0'],
    ['a trailing next-line character', 'http://a/\u0085'],
    ['a line separator at the start', '\u2028http://a/'],
    ['a space inside', 'http://a/b c'],
    ['a tab inside', 'http://a/b\tc'],
    ['a backslash', 'http://a\\b/'],
    ['a path without a scheme', '/vremo.html'],
    ['a user name', 'http://user@a/'],
    ['a password with an empty user name', 'http://:pw@a/'],
    ['a NUL', 'http://a/\0'],
    ['no text', 42],
  ])('URL with %s fails', (_name, text) => {
    expect(parseUrl(text)).toBeUndefined();
  });

  it('a byte-order mark at the end is not white space', () => {
    // Not trimmed by the rule, but refused by the parser would be wrong: it is percent-encoded.
    expect(parseUrl('http://a/\ufeff')?.href).toBe('http://a/%EF%BB%BF');
  });

  it.each([
    ['0f8e6a52-3c1d-4b7a-9e2f-1a2b3c4d5e6f', true],
    ['0f8e6a52-3c1d-4b7a-af2f-1a2b3c4d5e6f', true],
    ['0f8e6a52-3c1d-3b7a-9e2f-1a2b3c4d5e6f', false],
    ['0f8e6a52-3c1d-4b7a-7e2f-1a2b3c4d5e6f', false],
    ['0F8E6A52-3C1D-4B7A-9E2F-1A2B3C4D5E6F', false],
    ['0f8e6a523c1d4b7a9e2f1a2b3c4d5e6f', false],
  ])('upload receipt id %s -> %s', (value, expected) => {
    expect(isUploadReceiptId(value)).toBe(expected);
  });

  it.each([
    [{ id: 'a'.repeat(36), size: 1 }, 10, true],
    [{ id: '-'.repeat(36), size: 10 }, 10, true],
    [{ id: 'a'.repeat(36), size: 11 }, 10, false],
    [{ id: 'a'.repeat(36), size: 0 }, 10, false],
    [{ id: 'a'.repeat(36), size: 1.5 }, 10, false],
    [{ id: 'g'.repeat(36), size: 1 }, 10, false],
    [{ id: 'a'.repeat(36), size: 1, more: 1 }, 10, false],
  ])('download receipt %#', (value, limit, expected) => {
    expect(isDownloadReceipt(value, limit)).toBe(expected);
  });

  it.each([
    ['0123456789abcdef0123456789abcdef', true],
    ['0123456789ABCDEF0123456789abcdef', false],
    ['0123456789abcdef0123456789abcde', false],
  ])('token %s -> %s', (value, expected) => {
    expect(isToken(value)).toBe(expected);
  });

  it.each([
    [{ x: 1, y: -2, token: null }, true],
    [{ x: 0, y: 0, token: '0123456789abcdef0123456789abcdef' }, true],
    [{ x: 1.5, y: 0, token: null }, false],
    [{ x: 2 ** 53, y: 0, token: null }, false],
    [{ x: 0, y: -(2 ** 53), token: null }, false],
    [{ x: 1, y: 0 }, false],
    [{ x: 1, y: 0, token: null, z: 1 }, false],
    [{ x: 1, y: 0, token: 'abc' }, false],
  ])('point with token %#', (value, expected) => {
    expect(isPointWithToken(value)).toBe(expected);
  });
});

describe('image sizes, paths and records', () => {
  it.each([
    [1, 1, true],
    [8192, 1953, true],
    [4000, 4000, true],
    [8193, 1, false],
    [4001, 4000, false],
    [0, 10, false],
    [1.5, 10, false],
  ])('size %s x %s -> %s', (width, height, expected) => {
    expect(isImageSize(width, height)).toBe(expected);
  });

  const digest = 'ab'.repeat(32);
  it.each([
    [`src/assets/images/${digest}.jpg`, true],
    [`src/assets/images/${digest}.jpeg`, true],
    [`src/assets/images/${digest}.webp`, true],
    [`src/assets/images/${digest}.gif`, false],
    [`src/assets/images/${digest.toUpperCase()}.png`, false],
    [`src/assets/images/${digest.slice(1)}.png`, false],
    [`/src/assets/images/${digest}.png`, false],
  ])('image path %s -> %s', (value, expected) => {
    expect(isImagePath(value)).toBe(expected);
  });

  it('the file name of an original is its digest and the extension of its type', () => {
    expect(originalFileName({ sha256: digest, type: 'image/jpeg' })).toBe(`${digest}.jpg`);
    expect(originalFileName({ sha256: digest, type: 'image/webp' })).toBe(`${digest}.webp`);
  });

  const record = { sha256: digest, type: 'image/png', byteLength: 10, width: 30, height: 20, encodedWidth: 30, encodedHeight: 20, orientation: 1 };
  it.each([
    ['a valid record', record, true],
    ['a turned record', { ...record, orientation: 6, encodedWidth: 20, encodedHeight: 30 }, true],
    ['a turned record with unswapped sizes', { ...record, orientation: 6 }, false],
    ['an upright record with swapped sizes', { ...record, orientation: 4, encodedWidth: 20, encodedHeight: 30 }, false],
    ['orientation 9', { ...record, orientation: 9 }, false],
    ['8 MiB + 1 bytes', { ...record, byteLength: 8_388_609 }, false],
    ['a GIF', { ...record, type: 'image/gif' }, false],
    ['a short digest', { ...record, sha256: 'ab' }, false],
    ['a ninth member', { ...record, name: 'x' }, false],
    ['a missing member', { ...record, orientation: undefined }, false],
  ])('image record: %s', (_name, value, expected) => {
    expect(isImageRecord(value)).toBe(expected);
  });
});

describe('image presentations', () => {
  const entry = { focal: { x: 0.2, y: 1 }, crop: { mode: 'manual', rect: { x: 0.5, y: 0, width: 0.5, height: 1 } } };
  const overrides = (count: number) => Object.fromEntries(Array.from({ length: count }, (_, i) => [`w${i}`, entry]));

  it.each([
    ['the default', DEFAULT_PRESENTATION],
    ['a manual crop reaching exactly 1', { version: 1, base: entry }],
    ['8 overrides', { version: 1, base: entry, overrides: overrides(8) }],
    ['an override key of 100 characters', { version: 1, base: entry, overrides: { ['a'.repeat(100)]: entry } }],
  ])('%s passes and normalises to an equal copy', (_name, value) => {
    expect(isImagePresentation(value)).toBe(true);
    const copy = normalizeImagePresentation(value);
    expect(copy).toEqual(value);
    expect(copy).not.toBe(value);
  });

  it('the copy shares no object with the value', () => {
    const value = { version: 1, base: entry };
    const copy = normalizeImagePresentation(value);
    expect(copy.base).not.toBe(entry);
    expect(copy.base.focal).not.toBe(entry.focal);
  });

  it.each([
    ['version 2', { version: 2, base: entry }],
    ['9 overrides', { version: 1, base: entry, overrides: overrides(9) }],
    ['a crop reaching past 1', { version: 1, base: { ...entry, crop: { mode: 'manual', rect: { x: 0.6, y: 0, width: 0.5, height: 1 } } } }],
    ['a crop of zero width', { version: 1, base: { ...entry, crop: { mode: 'manual', rect: { x: 0, y: 0, width: 0, height: 1 } } } }],
    ['an extra member', { version: 1, base: entry, extra: 1 }],
    ['an extra member in the focal point', { version: 1, base: { ...entry, focal: { x: 0, y: 0, z: 0 } } }],
    ['an auto crop with a rectangle', { version: 1, base: { ...entry, crop: { mode: 'auto', rect: entry.crop.rect } } }],
    ['a missing crop', { version: 1, base: { focal: entry.focal } }],
    ['a focal point above 1', { version: 1, base: { ...entry, focal: { x: 1.01, y: 0 } } }],
    ['an override key starting with "-"', { version: 1, base: entry, overrides: { '-a': entry } }],
    ['an override key of 101 characters', { version: 1, base: entry, overrides: { ['a'.repeat(101)]: entry } }],
    ['a base made from a class', { version: 1, base: new (class { focal = entry.focal; crop = entry.crop })() }],
  ])('%s is refused', (_name, value) => {
    expect(isImagePresentation(value)).toBe(false);
    expect(() => normalizeImagePresentation(value)).toThrow('Invalid image presentation. Use a supported version and an in-bounds crop.');
  });
});

describe('sniffing', () => {
  it.each([
    ['a PNG', png(640, 480), { type: 'image/png', width: 640, height: 480 }],
    ['an extended WebP', webpExtended(300, 200), { type: 'image/webp', width: 300, height: 200 }],
    ['a lossy WebP', webpLossy(300, 200), { type: 'image/webp', width: 300, height: 200 }],
    ['a lossy WebP with scale bits set', webpLossy(300 | 0xc000, 200), { type: 'image/webp', width: 300, height: 200 }],
    ['a lossless WebP', webpLossless(16384, 1), { type: 'image/webp', width: 16384, height: 1 }],
    ['a JPEG', jpeg(4000, 3000), { type: 'image/jpeg', width: 4000, height: 3000 }],
  ])('%s', (_name, bytes, expected) => {
    expect(sniffImage(bytes)).toEqual(expected);
  });

  it.each([
    ['a 29-byte file', png(10, 10).subarray(0, 29)],
    ['a PNG of 0 x 10', png(0, 10)],
    ['a PNG above 40 megapixels', png(8000, 5001)],
    ['a GIF', new TextEncoder().encode('GIF89a'.padEnd(40, '\0'))],
    ['a JPEG whose frame header comes after the scan', new Uint8Array([0xff, 0xd8, 0xff, 0xda, 0, 4, 0, 0, 0, 0, ...jpeg(10, 10).subarray(2)])],
  ])('%s sniffs as nothing', (_name, bytes) => {
    expect(sniffImage(bytes)).toBeUndefined();
  });
});

describe('EXIF orientation', () => {
  it.each([
    ['big-endian with header', orientationExif(6, 'MM'), 6],
    ['little-endian with header', orientationExif(3, 'II'), 3],
    ['without the Exif header', orientationExif(8, 'II', false), 8],
    ['byte order XX', (() => { const b = orientationExif(6); b[6] = 88; b[7] = 88; return b; })(), 1],
    ['a magic number other than 42', (() => { const b = orientationExif(6, 'MM'); b[9] = 43; return b; })(), 1],
    ['no orientation entry', tiff('MM', [[256, 3, 1, 10]]), 1],
    ['fewer than 8 bytes', new Uint8Array([0x4d, 0x4d, 0, 42]), 1],
  ])('%s gives %s', (_name, block, expected) => {
    expect(readExifOrientation(block)).toBe(expected);
  });

  it.each([
    ['type LONG', tiff('MM', [[274, 4, 1, 6]]), 'Invalid EXIF orientation.'],
    ['value 9', orientationExif(9), 'Invalid EXIF orientation.'],
    ['value 0', orientationExif(0), 'Invalid EXIF orientation.'],
    ['count 2', tiff('II', [[274, 3, 2, 6]]), 'Invalid EXIF orientation.'],
    ['a directory past the end', (() => { const b = orientationExif(6, 'MM'); b[13] = 200; return b; })(), 'Invalid EXIF directory.'],
    ['entries past the end', orientationExif(6, 'MM').subarray(0, 20), 'Invalid EXIF entries.'],
    ['513 entries', (() => { const b = orientationExif(6, 'MM'); b[14] = 2; b[15] = 1; return b; })(), 'Invalid EXIF entries.'],
  ])('%s is refused', (_name, block, message) => {
    expect(() => readExifOrientation(block)).toThrow(message);
  });
});

/** A JPEG whose frame header is readable but whose next segment claims more bytes than there are. */
function jpegWithTrailingSegment(): Uint8Array {
  const whole = jpeg(20, 10);
  const frameEnd = 2 + 18 + 19;
  return new Uint8Array([...whole.subarray(0, frameEnd), 0xff, 0xe2, 0x01, 0x00, ...new Array(10).fill(0)]);
}

describe('checking originals', () => {
  it('a JPEG with orientation 6 of 4,000 x 3,000 stored pixels is displayed 3,000 x 4,000', () => {
    expect(checkOriginal(jpeg(4000, 3000, orientationExif(6)))).toEqual({
      type: 'image/jpeg',
      byteLength: expect.any(Number),
      width: 3000,
      height: 4000,
      encodedWidth: 4000,
      encodedHeight: 3000,
      orientation: 6,
    });
  });

  it.each([
    ['a PNG with an eXIf chunk', png(20, 10, pngChunk('eXIf', orientationExif(8, 'II', false))), 8],
    ['a WebP with an EXIF chunk', webpExtended(20, 10, 0x08, webpChunk('EXIF', [...orientationExif(5)])), 5],
    ['a PNG without EXIF', png(20, 10), 1],
    ['a lossless WebP', webpLossless(20, 10), 1],
  ])('%s has orientation %s', (_name, bytes, orientation) => {
    expect(checkOriginal(bytes).orientation).toBe(orientation);
  });

  it.each([
    ['no bytes', new Uint8Array(0), 'Choose an original no larger than 8 MiB.'],
    ['8 MiB + 1 bytes', (() => { const b = new Uint8Array(8_388_609); b.set(png(1, 1)); return b; })(), 'Choose an original no larger than 8 MiB.'],
    ['an unknown type', new Uint8Array(64), 'Use a still JPEG, PNG or WebP within 16 megapixels and 8192 pixels per side.'],
    ['a side of 8,193', png(8193, 10), 'Use a still JPEG, PNG or WebP within 16 megapixels and 8192 pixels per side.'],
    ['17 megapixels', png(4250, 4000), 'Use a still JPEG, PNG or WebP within 16 megapixels and 8192 pixels per side.'],
    ['an animated WebP', webpExtended(20, 10, 0x02), 'Animated images cannot be cropped. Use a still original.'],
    ['a WebP with an ANMF chunk', webpExtended(20, 10, 0, webpChunk('ANMF', [0, 0])), 'Animated images cannot be cropped. Use a still original.'],
    ['an APNG', png(20, 10, pngChunk('acTL', [0, 0, 0, 1, 0, 0, 0, 0])), 'Animated images cannot be cropped. Use a still original.'],
    ['a PNG chunk past the end', png(20, 10, pngChunk('tEXt', new Array(20).fill(65))).subarray(0, 50), 'Invalid raster chunk.'],
    ['a short VP8X chunk', (() => { const b = webpExtended(20, 10); b[16] = 9; return b; })(), 'Invalid WebP extended header.'],
    ['a JPEG segment past the end', jpegWithTrailingSegment(), 'Invalid JPEG segment.'],
    ['a JPEG orientation of type LONG', jpeg(20, 10, tiff('MM', [[274, 4, 1, 6]])), 'Invalid EXIF orientation.'],
  ])('%s is refused', (_name, bytes, message) => {
    expect(() => checkOriginal(bytes)).toThrow(message);
  });

  it('describing an original adds its SHA-256 digest, giving an image record', async () => {
    const bytes = png(20, 10);
    const record = await describeOriginal(bytes);
    expect(record).toEqual({
      sha256: createHash('sha256').update(bytes).digest('hex'),
      type: 'image/png',
      byteLength: bytes.length,
      width: 20,
      height: 10,
      encodedWidth: 20,
      encodedHeight: 10,
      orientation: 1,
    });
    expect(isImageRecord(record)).toBe(true);
  });
});
