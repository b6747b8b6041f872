// Checks of image originals (what a file really is, how large, whether it moves, which way up) and
// of image presentations (focal point and crop). The page runs them before anything is sent; the
// native side checks the same again on its own.
import { hasExactKeys, isNumberInRange, isPlainDataObject } from './value';

export type ImageType = 'image/jpeg' | 'image/png' | 'image/webp';

/** The largest original the application takes (8 MiB). */
export const ORIGINAL_LIMIT = 8_388_608;
// A side of at most 8,192 pixels and at most 16 megapixels in all.
const MAX_SIDE = 8_192;
const MAX_PIXELS = 16_000_000;
// What the sniffer still reports; the size check then applies the real limits.
const SNIFF_MAX_PIXELS = 40_000_000;
// Fewer bytes cannot hold any of the headers the sniffer reads.
const SNIFF_MIN_BYTES = 30;
// An EXIF directory with more entries than this is refused rather than walked.
const MAX_EXIF_ENTRIES = 512;

const TYPES: readonly ImageType[] = ['image/jpeg', 'image/png', 'image/webp'];
const EXTENSIONS: Record<ImageType, string> = { 'image/jpeg': 'jpg', 'image/png': 'png', 'image/webp': 'webp' };

export const ORIGINAL_TOO_LARGE = 'Choose an original no larger than 8 MiB.';
export const UNSUPPORTED_IMAGE = 'Use a still JPEG, PNG or WebP within 16 megapixels and 8192 pixels per side.';
export const INVALID_JPEG_SEGMENT = 'Invalid JPEG segment.';
export const INVALID_RASTER_CHUNK = 'Invalid raster chunk.';
export const INVALID_WEBP_HEADER = 'Invalid WebP extended header.';
export const ANIMATED_IMAGE = 'Animated images cannot be cropped. Use a still original.';
export const INVALID_EXIF_DIRECTORY = 'Invalid EXIF directory.';
export const INVALID_EXIF_ENTRIES = 'Invalid EXIF entries.';
export const INVALID_EXIF_ORIENTATION = 'Invalid EXIF orientation.';
export const INVALID_PRESENTATION = 'Invalid image presentation. Use a supported version and an in-bounds crop.';

export function isImageType(value: unknown): value is ImageType {
  return TYPES.includes(value as ImageType);
}

/** Integer sides of 1 to 8,192 pixels and at most 16,000,000 pixels. */
export function isImageSize(width: unknown, height: unknown): boolean {
  return (
    Number.isInteger(width) &&
    Number.isInteger(height) &&
    (width as number) >= 1 &&
    (height as number) >= 1 &&
    (width as number) <= MAX_SIDE &&
    (height as number) <= MAX_SIDE &&
    (width as number) * (height as number) <= MAX_PIXELS
  );
}

const IMAGE_PATH = /^src\/assets\/images\/[0-9a-f]{64}\.(?:jpg|jpeg|png|webp)$/;

/** Where an imported original lives inside a project: its digest under src/assets/images/. */
export function isImagePath(value: unknown): value is string {
  return typeof value === 'string' && IMAGE_PATH.test(value);
}

/** The file name of an original: its digest and the extension of its type. */
export function originalFileName(record: Pick<ImageRecord, 'sha256' | 'type'>): string {
  return `${record.sha256}.${EXTENSIONS[record.type]}`;
}

export interface ImageRecord {
  sha256: string;
  type: ImageType;
  byteLength: number;
  width: number;
  height: number;
  encodedWidth: number;
  encodedHeight: number;
  orientation: number;
}

const RECORD_KEYS = ['sha256', 'type', 'byteLength', 'width', 'height', 'encodedWidth', 'encodedHeight', 'orientation'];
const DIGEST = /^[0-9a-f]{64}$/;

/** The description of one original: digest, type, size in bytes, displayed and stored size, orientation. */
export function isImageRecord(value: unknown): value is ImageRecord {
  if (!isPlainDataObject(value) || !hasExactKeys(value, RECORD_KEYS)) return false;
  const { sha256, type, byteLength, width, height, encodedWidth, encodedHeight, orientation } = value;
  if (typeof sha256 !== 'string' || !DIGEST.test(sha256) || !isImageType(type)) return false;
  if (!Number.isInteger(byteLength) || (byteLength as number) < 1 || (byteLength as number) > ORIGINAL_LIMIT) return false;
  if (!isImageSize(width, height)) return false;
  if (!Number.isInteger(orientation) || (orientation as number) < 1 || (orientation as number) > 8) return false;
  const turned = (orientation as number) >= 5;
  return turned ? encodedWidth === height && encodedHeight === width : encodedWidth === width && encodedHeight === height;
}

// ---- presentation -------------------------------------------------------------------------------

export interface PresentationEntry {
  focal: { x: number; y: number };
  crop: { mode: 'auto' } | { mode: 'manual'; rect: { x: number; y: number; width: number; height: number } };
}

export interface ImagePresentation {
  version: 1;
  base: PresentationEntry;
  overrides?: Record<string, PresentationEntry>;
}

export const DEFAULT_PRESENTATION: Readonly<ImagePresentation> = Object.freeze({
  version: 1,
  base: Object.freeze({ focal: Object.freeze({ x: 0.5, y: 0.5 }), crop: Object.freeze({ mode: 'auto' as const }) }),
});

const MAX_OVERRIDES = 8;
const OVERRIDE_KEY = /^[A-Za-z0-9][A-Za-z0-9_-]{0,99}$/;

function unit(value: unknown): value is number {
  return isNumberInRange(value, 0, 1);
}

function copyEntry(value: unknown): PresentationEntry | undefined {
  if (!isPlainDataObject(value) || !hasExactKeys(value, ['focal', 'crop'])) return undefined;
  const { focal, crop } = value;
  if (!isPlainDataObject(focal) || !hasExactKeys(focal, ['x', 'y']) || !unit(focal.x) || !unit(focal.y)) return undefined;
  if (!isPlainDataObject(crop)) return undefined;
  if (crop.mode === 'auto' && hasExactKeys(crop, ['mode'])) return { focal: { x: focal.x, y: focal.y }, crop: { mode: 'auto' } };
  if (crop.mode !== 'manual' || !hasExactKeys(crop, ['mode', 'rect'])) return undefined;
  const rect = crop.rect;
  if (!isPlainDataObject(rect) || !hasExactKeys(rect, ['x', 'y', 'width', 'height'])) return undefined;
  const { x, y, width, height } = rect;
  if (!unit(x) || !unit(y) || !unit(width) || !unit(height)) return undefined;
  if (width <= 0 || height <= 0 || x + width > 1 || y + height > 1) return undefined;
  return { focal: { x: focal.x, y: focal.y }, crop: { mode: 'manual', rect: { x, y, width, height } } };
}

/** One focal point and crop: the base of a presentation or one of its overrides. */
export function isPresentationEntry(value: unknown): value is PresentationEntry {
  return copyEntry(value) !== undefined;
}

function copyPresentation(value: unknown): ImagePresentation | undefined {
  if (!isPlainDataObject(value) || !hasExactKeys(value, ['version', 'base'], ['overrides']) || value.version !== 1) return undefined;
  const base = copyEntry(value.base);
  if (!base) return undefined;
  if (!Object.hasOwn(value, 'overrides')) return { version: 1, base };
  const overrides = value.overrides;
  if (!isPlainDataObject(overrides)) return undefined;
  const keys = Object.keys(overrides);
  if (keys.length > MAX_OVERRIDES) return undefined;
  const copy: Record<string, PresentationEntry> = {};
  for (const key of keys) {
    if (!OVERRIDE_KEY.test(key)) return undefined;
    const entry = copyEntry(overrides[key]);
    if (!entry) return undefined;
    copy[key] = entry;
  }
  return { version: 1, base, overrides: copy };
}

export function isImagePresentation(value: unknown): value is ImagePresentation {
  return copyPresentation(value) !== undefined;
}

/** A deep copy of a valid presentation; anything else throws. */
export function normalizeImagePresentation(value: unknown): ImagePresentation {
  const copy = copyPresentation(value);
  if (!copy) throw new Error(INVALID_PRESENTATION);
  return copy;
}

// ---- originals ----------------------------------------------------------------------------------

const be16 = (b: Uint8Array, i: number): number => ((b[i]! << 8) | b[i + 1]!) >>> 0;
const be32 = (b: Uint8Array, i: number): number => ((b[i]! << 24) | (b[i + 1]! << 16) | (b[i + 2]! << 8) | b[i + 3]!) >>> 0;
const le16 = (b: Uint8Array, i: number): number => (b[i]! | (b[i + 1]! << 8)) >>> 0;
const le24 = (b: Uint8Array, i: number): number => (b[i]! | (b[i + 1]! << 8) | (b[i + 2]! << 16)) >>> 0;
const le32 = (b: Uint8Array, i: number): number => (le24(b, i) + b[i + 3]! * 0x1000000) >>> 0;

function ascii(b: Uint8Array, at: number, text: string): boolean {
  if (at + text.length > b.length) return false;
  for (let i = 0; i < text.length; i++) if (b[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

export interface SniffedImage {
  type: ImageType;
  width: number;
  height: number;
}

const PNG_SIGNATURE = [137, 0x50, 0x4e, 0x47, 13, 10, 26, 10];

function sniffJpegSize(b: Uint8Array): [number, number] | undefined {
  let p = 2;
  while (b.length - p >= 10 && b[p] === 0xff) {
    const marker = b[p + 1]!;
    if (marker === 0xff) {
      p += 1;
      continue;
    }
    if (marker === 0xda || marker === 0xd9) return undefined;
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return [be16(b, p + 7), be16(b, p + 5)];
    }
    const length = be16(b, p + 2);
    if (length < 2) return undefined;
    p += 2 + length;
  }
  return undefined;
}

function sniffWebpSize(b: Uint8Array): [number, number] | undefined {
  if (ascii(b, 12, 'VP8X')) return [1 + le24(b, 24), 1 + le24(b, 27)];
  if (ascii(b, 12, 'VP8 ') && b[23] === 0x9d && b[24] === 0x01 && b[25] === 0x2a) {
    return [le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff];
  }
  if (ascii(b, 12, 'VP8L') && b[20] === 0x2f) {
    const bits = le32(b, 21);
    return [(bits & 0x3fff) + 1, ((bits >>> 14) & 0x3fff) + 1];
  }
  return undefined;
}

/**
 * The type and stored size that the first bytes of a file declare, however large or empty; nothing
 * when they hold none of the headers read here.
 */
export function readImageHeader(bytes: Uint8Array): SniffedImage | undefined {
  if (bytes.length < SNIFF_MIN_BYTES) return undefined;
  let found: SniffedImage | undefined;
  if (PNG_SIGNATURE.every((value, i) => bytes[i] === value) && ascii(bytes, 12, 'IHDR')) {
    found = { type: 'image/png', width: be32(bytes, 16), height: be32(bytes, 20) };
  } else if (ascii(bytes, 0, 'RIFF') && ascii(bytes, 8, 'WEBP')) {
    const size = sniffWebpSize(bytes);
    if (size) found = { type: 'image/webp', width: size[0], height: size[1] };
  } else if (bytes[0] === 0xff && bytes[1] === 0xd8) {
    const size = sniffJpegSize(bytes);
    if (size) found = { type: 'image/jpeg', width: size[0], height: size[1] };
  }
  return found;
}

/** The type and stored size read from the first bytes of a file, or nothing. */
export function sniffImage(bytes: Uint8Array): SniffedImage | undefined {
  const found = readImageHeader(bytes);
  if (!found || found.width <= 0 || found.height <= 0 || found.width * found.height > SNIFF_MAX_PIXELS) return undefined;
  return found;
}

/** The EXIF orientation (1 to 8) of an EXIF block; a block the reader does not recognise gives 1. */
export function readExifOrientation(block: Uint8Array): number {
  const data = ascii(block, 0, 'Exif') ? block.subarray(6) : block;
  if (data.length < 8) return 1;
  let little: boolean;
  if (ascii(data, 0, 'II')) little = true;
  else if (ascii(data, 0, 'MM')) little = false;
  else return 1;
  const u16 = (i: number): number => (little ? le16(data, i) : be16(data, i));
  const u32 = (i: number): number => (little ? le32(data, i) : be32(data, i));
  if (u16(2) !== 42) return 1;
  const directory = u32(4);
  if (directory + 2 > data.length) throw new Error(INVALID_EXIF_DIRECTORY);
  const count = u16(directory);
  if (count > MAX_EXIF_ENTRIES || directory + 2 + count * 12 > data.length) throw new Error(INVALID_EXIF_ENTRIES);
  for (let i = 0; i < count; i++) {
    const entry = directory + 2 + i * 12;
    if (u16(entry) !== 274) continue;
    const value = u16(entry + 8);
    if (u16(entry + 2) !== 3 || u32(entry + 4) !== 1 || value < 1 || value > 8) throw new Error(INVALID_EXIF_ORIENTATION);
    return value;
  }
  return 1;
}

function jpegOrientation(b: Uint8Array): number {
  let orientation: number | undefined;
  let p = 2;
  while (b.length - p >= 4 && b[p] === 0xff) {
    const marker = b[p + 1]!;
    if (marker === 0xff) {
      p += 1;
      continue;
    }
    if (marker === 0xda || marker === 0xd9) break;
    const length = be16(b, p + 2);
    if (length < 2 || p + 2 + length > b.length) throw new Error(INVALID_JPEG_SEGMENT);
    const data = b.subarray(p + 4, p + 2 + length);
    if (marker === 0xe1 && orientation === undefined && ascii(data, 0, 'Exif')) orientation = readExifOrientation(data);
    p += 2 + length;
  }
  return orientation ?? 1;
}

function chunkOrientation(b: Uint8Array, png: boolean): number {
  let orientation: number | undefined;
  let p = png ? 8 : 12;
  while (b.length - p >= 8) {
    const name = String.fromCharCode(...(png ? b.subarray(p + 4, p + 8) : b.subarray(p, p + 4)));
    const length = png ? be32(b, p) : le32(b, p + 4);
    const start = p + 8;
    const end = start + length + (png ? 4 : length & 1);
    if (end > b.length) throw new Error(INVALID_RASTER_CHUNK);
    const data = b.subarray(start, start + length);
    if (name === 'VP8X') {
      if (length < 10) throw new Error(INVALID_WEBP_HEADER);
      if (data[0]! & 0x02) throw new Error(ANIMATED_IMAGE);
    }
    if (name === 'acTL' || name === 'ANIM' || name === 'ANMF') throw new Error(ANIMATED_IMAGE);
    if ((name === 'EXIF' || name === 'eXIf') && orientation === undefined) orientation = readExifOrientation(data);
    if (name === 'IEND') break;
    p = end;
  }
  return orientation ?? 1;
}

/** An image record without its digest: what the bytes alone tell. */
export type CheckedOriginal = Omit<ImageRecord, 'sha256'>;

/** What a still original is, or throws with the reason it cannot be used. */
export function checkOriginal(bytes: Uint8Array): CheckedOriginal {
  if (bytes.length < 1 || bytes.length > ORIGINAL_LIMIT) throw new Error(ORIGINAL_TOO_LARGE);
  const sniffed = sniffImage(bytes);
  if (!sniffed || !isImageSize(sniffed.width, sniffed.height)) throw new Error(UNSUPPORTED_IMAGE);
  const orientation = sniffed.type === 'image/jpeg' ? jpegOrientation(bytes) : chunkOrientation(bytes, sniffed.type === 'image/png');
  const turned = orientation >= 5;
  return {
    type: sniffed.type,
    byteLength: bytes.length,
    width: turned ? sniffed.height : sniffed.width,
    height: turned ? sniffed.width : sniffed.height,
    encodedWidth: sniffed.width,
    encodedHeight: sniffed.height,
    orientation,
  };
}

/** The image record of an original: its check and its SHA-256 digest. */
export async function describeOriginal(bytes: Uint8Array): Promise<ImageRecord> {
  const checked = checkOriginal(bytes);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>));
  const sha256 = Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return { sha256, ...checked };
}

