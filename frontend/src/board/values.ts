// The value rules every board format shares. Each check takes a parsed JSON value and answers yes
// or no for the whole value; none of them throws or repairs anything. Text lengths are counted in
// UTF-16 code units, as the page stores them.
//
// Ids are user data: a reference or asset id may well be "__proto__" or "constructor", so nothing
// here reads an object by an id through a plain property access. Members are looked up with
// `member` (own members only) and id-keyed tables are Maps.
import { isImageRecord, isPresentationEntry, type ImageRecord } from '../checks/image';

export type Json = Record<string, unknown>;

const FORBIDDEN_IDS = new Set(['__proto__', 'prototype', 'constructor']);

/** A JSON object: not null, not an array, and no class instance. */
export function isPlainObject(value: unknown): value is Json {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const proto: unknown = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** The object's own member `key`, never one inherited from its prototype. */
export function member(value: Json, key: string): unknown {
  return Object.hasOwn(value, key) ? value[key] : undefined;
}

/** Every required member is present and no member lies outside required and optional. */
export function hasOnly(value: Json, required: readonly string[], optional: readonly string[] = []): boolean {
  for (const key of required) if (!Object.hasOwn(value, key)) return false;
  for (const key of Object.keys(value)) if (!required.includes(key) && !optional.includes(key)) return false;
  return true;
}

/** A JSON object with only the listed members. */
export function isObjectWith(value: unknown, required: readonly string[], optional: readonly string[] = []): value is Json {
  return isPlainObject(value) && hasOnly(value, required, optional);
}

/** A text of at most `max` UTF-16 code units (and at least `min`). */
export function isText(value: unknown, max: number, min = 0): value is string {
  return typeof value === 'string' && value.length >= min && value.length <= max;
}

export function isTitle(value: unknown): value is string {
  return isText(value, 200);
}

export function isBoardId(value: unknown): value is string {
  return isText(value, 100, 1) && !FORBIDDEN_IDS.has(value);
}

export function isReferenceId(value: unknown): value is string {
  return isText(value, 100, 1);
}

const KEY = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

export function isKey(value: unknown): value is string {
  return isText(value, 80) && KEY.test(value);
}

const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(?:Z|[+-](\d{2}):(\d{2}))$/;

/**
 * An ISO 8601 date-time in the extended form with a zone: "Z" or an offset. The page writes UTC with
 * milliseconds; other precisions and offsets are accepted so that a board written elsewhere still loads.
 */
export function isDateTime(value: unknown): value is string {
  if (!isText(value, 40)) return false;
  const match = DATE_TIME.exec(value);
  if (!match) return false;
  const [year, month, day, hour, minute] = match.slice(1, 6).map(Number) as [number, number, number, number, number];
  const second = Number(match[6] ?? 0);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  if (day > daysInMonth(year, month)) return false;
  if (match[7] !== undefined && (Number(match[7]) > 23 || Number(match[8]) > 59)) return false;
  return !Number.isNaN(Date.parse(value));
}

function daysInMonth(year: number, month: number): number {
  if (month === 2) return year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0) ? 29 : 28;
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31;
}

const COLOUR = /^#[0-9a-fA-F]{6}$/;

export function isColour(value: unknown): value is string {
  return typeof value === 'string' && COLOUR.test(value);
}

/** A finite number from low to high, both included. */
export function isNumberIn(value: unknown, low: number, high: number): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= low && value <= high;
}

/** An integer within plus or minus 2^53 - 1, from low to high. */
export function isIntegerIn(value: unknown, low: number, high: number = Number.MAX_SAFE_INTEGER): value is number {
  return Number.isSafeInteger(value) && (value as number) >= low && (value as number) <= high;
}

const DIGEST = /^[0-9a-f]{64}$/;

/** 64 lower-case hexadecimal digits. */
export function isDigest(value: unknown): value is string {
  return typeof value === 'string' && DIGEST.test(value);
}

/** A parsed URL without user name or password, or nothing. */
export function parseBareUrl(text: string): URL | undefined {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return undefined;
  }
  return url.username === '' && url.password === '' ? url : undefined;
}

const LINK_FORBIDDEN = /[\u0000-\u0020\u007f\\]/;
const FRAGMENT = /^#[A-Za-z0-9_-]*$/;

/** A button's `href`: empty, a fragment, a site path, an http(s) URL, or a mailto: or tel: link. */
export function isLinkTarget(value: unknown): value is string {
  if (!isText(value, 2048) || LINK_FORBIDDEN.test(value)) return false;
  if (value === '' || FRAGMENT.test(value)) return true;
  if (value.startsWith('/')) return value[1] !== '/';
  if (value.startsWith('http://') || value.startsWith('https://')) {
    const url = parseBareUrl(value);
    return url !== undefined && url.hostname !== '';
  }
  for (const scheme of ['mailto:', 'tel:']) if (value.startsWith(scheme)) return value.length > scheme.length;
  return false;
}

const CLASS_FORBIDDEN = /[\u0000-\u0008\u000b\u000e-\u001f\u007f]/;
const CLASS_SPACE = /[\t\n\f\r ]+/;

/** The white-space separated tokens of a class list. */
export function classTokens(value: string): string[] {
  return value.split(CLASS_SPACE).filter((token) => token !== '');
}

export function isClassList(value: unknown): value is string {
  return isText(value, 8192) && !CLASS_FORBIDDEN.test(value) && classTokens(value).length <= 256;
}

/** An image `src`: empty or an https: URL without user name or password. */
export function isImageSource(value: unknown): value is string {
  if (!isText(value, 2048)) return false;
  return value === '' || isHttpsUrl(value);
}

export function isHttpsUrl(value: string): boolean {
  return parseBareUrl(value)?.protocol === 'https:';
}

const PROJECT_PATH = /^(?:src|public)\/[A-Za-z0-9_./-]+$/;

/** "src/" or "public/" and a relative path without empty, "." or ".." segments. */
export function isProjectPath(value: unknown): value is string {
  if (!isText(value, 500) || !PROJECT_PATH.test(value)) return false;
  return value
    .split('/')
    .slice(1)
    .every((segment) => segment !== '' && segment !== '.' && segment !== '..');
}

const ISLAND = /^[a-z0-9-]+\/[a-z0-9-]+$/;

export interface SourceReference {
  file: string;
  content?: string;
  island?: string;
}

export function isSourceReference(value: unknown): value is SourceReference {
  if (!isObjectWith(value, ['file'], ['content', 'island'])) return false;
  const { file } = value;
  if (!isProjectPath(file) || !(file.endsWith('.astro') || file.endsWith('.tsx'))) return false;
  if (Object.hasOwn(value, 'content') && !(isProjectPath(value.content) && value.content.endsWith('.json'))) return false;
  return !Object.hasOwn(value, 'island') || (typeof value.island === 'string' && ISLAND.test(value.island));
}

export interface CropSetting {
  focal: { x: number; y: number };
  crop: { mode: 'auto' } | { mode: 'manual'; rect: { x: number; y: number; width: number; height: number } };
}

export function isCropSetting(value: unknown): value is CropSetting {
  return isPresentationEntry(value);
}

export interface ImagePresentation {
  version: 1;
  base: CropSetting;
  overrides?: Record<string, CropSetting>;
}

const OVERRIDE_NAME = /^[A-Za-z0-9][A-Za-z0-9_-]{0,99}$/;

// Override names such as "constructor" are valid names, so the overrides object is read by its
// own entries only.
export function isImagePresentation(value: unknown): value is ImagePresentation {
  if (!isObjectWith(value, ['version', 'base'], ['overrides']) || value.version !== 1 || !isCropSetting(value.base)) return false;
  if (!Object.hasOwn(value, 'overrides')) return true;
  const overrides = value.overrides;
  if (!isPlainObject(overrides)) return false;
  const entries = Object.entries(overrides);
  return entries.length <= 8 && entries.every(([name, entry]) => OVERRIDE_NAME.test(name) && isCropSetting(entry));
}

export type OriginalImage = ImageRecord;

export function isOriginalImage(value: unknown): value is OriginalImage {
  return isImageRecord(value);
}

export interface ImageValue {
  src: string;
  alt: string;
  assetId?: string;
  presentation?: ImagePresentation;
}

export function isImageValue(value: unknown): value is ImageValue {
  if (!isObjectWith(value, ['src', 'alt'], ['assetId', 'presentation'])) return false;
  if (!isImageSource(value.src) || !isText(value.alt, 5000)) return false;
  if (Object.hasOwn(value, 'assetId') && !(isText(value.assetId, 100, 1) && value.src === '')) return false;
  return !Object.hasOwn(value, 'presentation') || isImagePresentation(value.presentation);
}

/** A rectangle in units of its box: numbers from 0 to 1 that stay inside it and are not empty. */
export function isUnitRect(value: unknown): boolean {
  if (!isObjectWith(value, ['x', 'y', 'width', 'height'])) return false;
  const { x, y, width, height } = value;
  if (!isNumberIn(x, 0, 1) || !isNumberIn(y, 0, 1) || !isNumberIn(width, 0, 1) || !isNumberIn(height, 0, 1)) return false;
  return width > 0 && height > 0 && x + width <= 1 && y + height <= 1;
}

/** An array of at most `max` items. */
export function isArrayOf(value: unknown, max: number, min = 0): value is unknown[] {
  return Array.isArray(value) && value.length >= min && value.length <= max;
}

const CONTROL = /\p{Cc}/u;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
const LINE_BREAKS = /[\u2028\u2029]/;

/** The text of a text drawing or text reference: one visible line that every renderer can show. */
export function isDrawingText(value: unknown): value is string {
  if (!isText(value, 256) || value.trim() === '') return false;
  return !CONTROL.test(value) && !LONE_SURROGATE.test(value) && !LINE_BREAKS.test(value);
}
