// What an image presentation means for one layout: which focal point and crop apply from a given
// breakpoint upwards, which part of the picture a frame of a given ratio shows, and how that part
// is drawn. The image editor shows these; the same numbers decide what a published page crops.
import { DEFAULT_PRESENTATION, isImageSize, isPresentationEntry, normalizeImagePresentation } from '../checks/image';
import { hasExactKeys, isNumberInRange, isPlainDataObject } from '../checks/value';
import { isUnitRect, type CropSetting, type ImagePresentation } from '../board/values';

export type { CropSetting, ImagePresentation };

/** A part of the picture in units of its sides. */
export interface UnitRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A part of the picture in whole pixels. */
export interface PixelRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface SourceSize {
  width: number;
  height: number;
}

export interface BreakpointFrame {
  ratio: number;
  widths: number[];
  sizes: string;
}

export interface ImageBreakpoint {
  key: string;
  minWidth: number;
  media: string;
  frame?: BreakpointFrame;
}

/** Where the image sits inside its clipping box, in percent of the box. */
export interface PreviewStyle {
  width: number;
  height: number;
  left: number;
  top: number;
}

export const TOO_MANY_BREAKPOINTS = 'At most eight image breakpoints are supported.';
export const UNORDERED_BREAKPOINTS = 'Image breakpoints require ordered, proven min-width queries.';
export const MEDIA_DISAGREES = 'Image breakpoint width must agree with its native media query.';
export const INVALID_FRAME = 'Invalid image breakpoint frame.';
export const STALE_OVERRIDE = 'An image breakpoint changed. Map or remove its override before publishing.';
export const UNKNOWN_BREAKPOINT = 'Unknown image breakpoint.';
export const INVALID_CROP_INPUT = 'Invalid image presentation or frame dimensions.';
export const FRAME_RATIO_CHANGED = 'The frame ratio changed. Adjust or reset this crop.';
export const INVALID_PIXEL_INPUT = 'Invalid source dimensions or image rectangle.';
export const INVALID_PREVIEW_RECT = 'Invalid image preview rectangle.';

export const DEFAULT_BREAKPOINTS: readonly ImageBreakpoint[] = Object.freeze([Object.freeze({ key: 'md', minWidth: 768, media: '(min-width: 48rem)' })]);

const MAX_BREAKPOINTS = 8;
const BREAKPOINT_KEY = /^[a-zA-Z0-9][a-zA-Z0-9_-]{0,99}$/;
const RESERVED_KEYS = new Set(['base', '__proto__', 'prototype', 'constructor']);
const MEDIA = /^\(min-width: (\d+(?:\.\d+)?)(px|rem|em)\)$/;
const UNIT_PIXELS: Record<string, number> = { px: 1, rem: 16, em: 16 };
// How far a media query's width may sit from the breakpoint's own after the unit is applied.
const MEDIA_TOLERANCE = 0.000001;
const MAX_FRAME_RATIO = 100;
const MAX_FRAME_WIDTHS = 8;
const MAX_FRAME_WIDTH = 8192;
const MAX_SIZES_LENGTH = 2048;

function isPlainArray(value: unknown): value is unknown[] {
  return Array.isArray(value) && Object.getPrototypeOf(value) === Array.prototype;
}

function checkFrame(value: unknown): void {
  if (!isPlainDataObject(value) || !hasExactKeys(value, ['ratio', 'widths', 'sizes'])) throw new Error(INVALID_FRAME);
  const { ratio, widths, sizes } = value;
  if (!isNumberInRange(ratio, 0, MAX_FRAME_RATIO) || ratio === 0) throw new Error(INVALID_FRAME);
  if (!isPlainArray(widths) || widths.length < 1 || widths.length > MAX_FRAME_WIDTHS) throw new Error(INVALID_FRAME);
  if (!widths.every((width) => Number.isSafeInteger(width) && (width as number) >= 1 && (width as number) <= MAX_FRAME_WIDTH)) throw new Error(INVALID_FRAME);
  if (typeof sizes !== 'string' || sizes.length < 1 || sizes.length > MAX_SIZES_LENGTH) throw new Error(INVALID_FRAME);
}

/** Throws unless the list is a valid, ordered list of breakpoints. */
export function checkBreakpoints(value: unknown): asserts value is ImageBreakpoint[] {
  if (!isPlainArray(value)) throw new Error(UNORDERED_BREAKPOINTS);
  if (value.length > MAX_BREAKPOINTS) throw new Error(TOO_MANY_BREAKPOINTS);
  const keys = new Set<string>();
  let previous = 0;
  for (const breakpoint of value) {
    if (!isPlainDataObject(breakpoint) || !hasExactKeys(breakpoint, ['key', 'minWidth', 'media'], ['frame'])) throw new Error(UNORDERED_BREAKPOINTS);
    const { key, minWidth, media } = breakpoint;
    if (typeof key !== 'string' || !BREAKPOINT_KEY.test(key) || RESERVED_KEYS.has(key) || keys.has(key)) throw new Error(UNORDERED_BREAKPOINTS);
    if (typeof minWidth !== 'number' || !Number.isFinite(minWidth) || minWidth <= previous) throw new Error(UNORDERED_BREAKPOINTS);
    const query = typeof media === 'string' ? MEDIA.exec(media) : null;
    if (!query) throw new Error(UNORDERED_BREAKPOINTS);
    if (Math.abs(Number(query[1]) * UNIT_PIXELS[query[2]!]! - minWidth) > MEDIA_TOLERANCE) throw new Error(MEDIA_DISAGREES);
    if (Object.hasOwn(breakpoint, 'frame')) checkFrame(breakpoint.frame);
    keys.add(key);
    previous = minWidth;
  }
}

/** A checked deep copy of a presentation; a missing one is the default. */
export function readPresentation(value: unknown): ImagePresentation {
  return normalizeImagePresentation(value ?? DEFAULT_PRESENTATION);
}

/**
 * The focal point and crop in effect from the breakpoint `key` upwards (the base without a key):
 * each breakpoint's own override replaces what the ones before it gave.
 */
export function resolveCropSetting(presentation: unknown, breakpoints: readonly ImageBreakpoint[], key?: string): CropSetting {
  const value = readPresentation(presentation);
  checkBreakpoints(breakpoints);
  const overrides = new Map(Object.entries(value.overrides ?? {}));
  const known = new Set(breakpoints.map((breakpoint) => breakpoint.key));
  for (const name of overrides.keys()) if (!known.has(name)) throw new Error(STALE_OVERRIDE);
  if (key === undefined) return value.base;
  if (!known.has(key)) throw new Error(UNKNOWN_BREAKPOINT);
  let current = value.base;
  for (const breakpoint of breakpoints) {
    current = overrides.get(breakpoint.key) ?? current;
    if (breakpoint.key === key) break;
  }
  // The value read above is already a private copy, so the setting handed out is one too.
  return current;
}

function isSourceSize(size: unknown): size is SourceSize {
  return isPlainDataObject(size) && hasExactKeys(size, ['width', 'height']) && isImageSize(size.width, size.height);
}

const clamp = (value: number, low: number, high: number): number => Math.max(low, Math.min(value, high));

/**
 * The part of the picture a frame shows: a manual crop as it is (refused when it no longer has
 * the frame's ratio), an automatic one as the largest rectangle of the ratio centred on the focal
 * point as far as the edges allow, or the whole picture without a ratio.
 */
export function cropRectangle(setting: CropSetting, size: SourceSize, ratio?: number): UnitRect {
  if (!isPresentationEntry(setting) || !isSourceSize(size)) throw new Error(INVALID_CROP_INPUT);
  if (ratio !== undefined && !(typeof ratio === 'number' && Number.isFinite(ratio) && ratio > 0)) throw new Error(INVALID_CROP_INPUT);
  if (setting.crop.mode === 'manual') {
    const rect = { ...setting.crop.rect };
    if (ratio !== undefined) {
      const pixels = pixelRectangle(rect, size);
      if (Math.abs(pixels.width - pixels.height * ratio) > Math.max(2, 2 * ratio)) throw new Error(FRAME_RATIO_CHANGED);
    }
    return rect;
  }
  if (ratio === undefined) return { x: 0, y: 0, width: 1, height: 1 };
  // Rounding can carry a side a hair past the picture; a side never exceeds the whole.
  const width = Math.min(1, Math.min(size.width, size.height * ratio) / size.width);
  const height = Math.min(1, (width * size.width) / ratio / size.height);
  return {
    x: clamp(setting.focal.x - width / 2, 0, 1 - width),
    y: clamp(setting.focal.y - height / 2, 0, 1 - height),
    width,
    height,
  };
}

/** The whole pixels a rectangle covers, never empty. */
export function pixelRectangle(rect: UnitRect, size: SourceSize): PixelRect {
  if (!isUnitRect(rect) || !isSourceSize(size)) throw new Error(INVALID_PIXEL_INPUT);
  const { width: w, height: h } = size;
  const left = clamp(Math.floor(rect.x * w), 0, w - 1);
  const top = clamp(Math.floor(rect.y * h), 0, h - 1);
  const right = clamp(Math.ceil((rect.x + rect.width) * w), 0, w);
  const bottom = clamp(Math.ceil((rect.y + rect.height) * h), 0, h);
  return { left, top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) };
}

/** Size and offset, in percent of a clipping box, that show exactly `rect` of the image in it. */
export function previewStyle(rect: UnitRect): PreviewStyle {
  if (!isUnitRect(rect)) throw new Error(INVALID_PREVIEW_RECT);
  return {
    width: 100 / rect.width,
    height: 100 / rect.height,
    left: 0 - (100 * rect.x) / rect.width,
    top: 0 - (100 * rect.y) / rect.height,
  };
}
