// The page's copy of the native geometry rules: the point range and the size range that every
// point and rectangle on the stage's wires must keep.
import { hasExactKeys, isLooseObject } from '../checks/value';
import type { HostPoint, HostRect } from './types';

// Largest absolute coordinate on any wire, in CSS pixels.
export const COORDINATE_LIMIT = 32_768;
// Largest width or height on any wire.
export const SIZE_LIMIT = 32_768;

const isNumber = (value: unknown): value is number => typeof value === 'number';

/** |x| and |y| at most 32768; NaN and infinities fail. */
export function inPointRange(x: number, y: number): boolean {
  return Math.abs(x) <= COORDINATE_LIMIT && Math.abs(y) <= COORDINATE_LIMIT;
}

/** 0 to 32768 (negative zero counts as 0); NaN and infinities fail. */
export function inSizeRange(size: number): boolean {
  return size >= 0 && size <= SIZE_LIMIT;
}

/** Exactly {x, y}, both numbers; the range is the holder's to check. */
export function isPointShape(value: unknown): value is HostPoint {
  return isLooseObject(value) && hasExactKeys(value, ['x', 'y']) && isNumber(value.x) && isNumber(value.y);
}

/** A point of the point range. */
export function isHostPoint(value: unknown): value is HostPoint {
  return isPointShape(value) && inPointRange(value.x, value.y);
}

/** Exactly {x, y, width, height}, all numbers. */
export function isRectShape(value: unknown): value is HostRect {
  return (
    isLooseObject(value) &&
    hasExactKeys(value, ['x', 'y', 'width', 'height']) &&
    isNumber(value.x) &&
    isNumber(value.y) &&
    isNumber(value.width) &&
    isNumber(value.height)
  );
}

/** The native rectangle rule: origin in the point range, sizes in the size range (0 allowed). */
export function isHostRect(value: unknown): value is HostRect {
  return isRectShape(value) && inPointRange(value.x, value.y) && inSizeRange(value.width) && inSizeRange(value.height);
}

/** A valid rectangle of positive width and height. */
export function isNonEmptyRect(value: unknown): value is HostRect {
  return isHostRect(value) && value.width > 0 && value.height > 0;
}

/** Touching edges are inside; the sums are plain double sums, as natively. */
export function isInside(rect: HostRect, bounds: HostRect): boolean {
  return rect.x >= bounds.x && rect.y >= bounds.y && rect.x + rect.width <= bounds.x + bounds.width && rect.y + rect.height <= bounds.y + bounds.height;
}

/** The control and region rule: valid, of positive size, inside the bounds. */
export function isInnerRect(value: unknown, bounds: HostRect): value is HostRect {
  return isNonEmptyRect(value) && isInside(value, bounds);
}

/** The part of `rect` inside `clip`, or nothing when they do not overlap with a positive area. */
export function intersect(rect: HostRect, clip: HostRect): HostRect | undefined {
  const left = Math.max(rect.x, clip.x);
  const top = Math.max(rect.y, clip.y);
  const right = Math.min(rect.x + rect.width, clip.x + clip.width);
  const bottom = Math.min(rect.y + rect.height, clip.y + clip.height);
  if (!(right > left && bottom > top)) return undefined;
  return { x: left, y: top, width: right - left, height: bottom - top };
}
