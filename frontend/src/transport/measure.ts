// How large the native intake finds a request. The intake does not measure what the page wrote: it
// reads the request, writes it again with its own JSON writer and measures that text, counting
// every "/" as two bytes on ordinary channels (it escapes slashes before measuring). A request that
// the page sends inline must pass that measure, so the page computes the very same number here,
// over the whole request, instead of looking at the payload alone.
import { SHELL_MESSAGE_LIMIT } from '../../generated/limits';

/** The intake's limit of an ordinary request (256 KiB). */
export const INTAKE_LIMIT = SHELL_MESSAGE_LIMIT;
/** Room kept below the intake's limit for what the native side wraps around a request before it
 *  reaches the local service (message id, caller identity, version), whose own limit is the same. */
export const ENVELOPE_MARGIN = 4_096;
/** The largest request, as the intake measures it, that the page sends in one piece. */
export const INLINE_LIMIT = INTAKE_LIMIT - ENVELOPE_MARGIN;

// Channels whose invoke requests the intake measures without escaping slashes (larger limits).
const UNESCAPED_CHANNELS = new Set(['desktop:clipboard-write-text', 'desktop:flows:save', 'desktop:flows:stash']);

/** Whether the intake counts each "/" of this request as two bytes. */
export function intakeEscapesSlashes(request: Record<string, unknown>): boolean {
  const invoke = !Object.hasOwn(request, 'direction') || request.direction === 'invoke';
  const channel = request.channel;
  return !(request.command === 'host_invoke' && invoke && typeof channel === 'string' && UNESCAPED_CHANNELS.has(channel));
}

/** The length the intake measures for a request: its JSON as the native writer writes it. */
export function intakeLength(request: Record<string, unknown>): number {
  return jsonLength(request, intakeEscapesSlashes(request));
}

/** Whether a request may go inline: the intake's measure of it is at most INLINE_LIMIT. */
export function fitsInline(request: Record<string, unknown>): boolean {
  return intakeLength(request) <= INLINE_LIMIT;
}

/**
 * The length of the native writer's text for a JSON value (one that JSON.stringify would write as
 * it is: plain objects, arrays, strings, finite numbers, booleans and null).
 */
export function jsonLength(value: unknown, escapeSlashes: boolean): number {
  if (value === null || value === undefined) return 4;
  if (value === true) return 4;
  if (value === false) return 5;
  if (typeof value === 'number') return numberLength(value);
  if (typeof value === 'string') return stringLength(value, escapeSlashes);
  if (Array.isArray(value)) {
    let total = 2 + Math.max(0, value.length - 1);
    for (const element of value) total += jsonLength(element, escapeSlashes);
    return total;
  }
  if (typeof value === 'object') {
    const keys = Object.keys(value).filter((key) => (value as Record<string, unknown>)[key] !== undefined);
    let total = 2 + Math.max(0, keys.length - 1);
    for (const key of keys) total += stringLength(key, escapeSlashes) + 1 + jsonLength((value as Record<string, unknown>)[key], escapeSlashes);
    return total;
  }
  return 4;
}

/** The writer's string literal: quotes, escapes, raw UTF-8, and U+2028/U+2029 escaped. */
export function stringLength(text: string, escapeSlashes: boolean): number {
  let bytes = 2;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit === 0x22 || unit === 0x5c) bytes += 2;
    else if (unit === 0x2f) bytes += escapeSlashes ? 2 : 1;
    else if (unit < 0x20) bytes += unit === 8 || unit === 9 || unit === 10 || unit === 12 || unit === 13 ? 2 : 6;
    else if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit === 0x2028 || unit === 0x2029) bytes += 6;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length && isTrail(text.charCodeAt(i + 1))) {
      bytes += 4;
      i++;
    } else if (unit >= 0xd800 && unit <= 0xdfff) bytes += 6; // a lone surrogate travels as a "\uXXXX" escape
    else bytes += 3;
  }
  return bytes;
}

function isTrail(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

const INT64_MIN = -(2n ** 63n);
const UINT64_MAX = 2n ** 64n - 1n;

/**
 * A number as the native side writes it back. The page writes the shortest text that reads back
 * to the number; the native reader keeps a text without fraction or exponent as a 64-bit integer
 * when it fits, and then writes it unchanged. Any other number becomes a double, written in the
 * shorter of plain and scientific notation (plain on a tie, the exponent with at least two
 * digits), with ".0" added to a plain text that has no fraction so it stays a double.
 */
export function numberLength(value: number): number {
  const text = JSON.stringify(value);
  if (/^-?\d+$/.test(text)) {
    const big = BigInt(text);
    if (big >= INT64_MIN && big <= UINT64_MAX) return text.length;
  }
  const [mantissa, exponentText] = Math.abs(value).toExponential().split('e') as [string, string];
  const digits = mantissa.replace('.', '').length;
  const exponent = Number(exponentText);
  const sign = value < 0 ? 1 : 0;
  const scientific = digits + (digits > 1 ? 1 : 0) + 2 + Math.max(2, String(Math.abs(exponent)).length);
  const point = exponent + 1; // digits before the decimal point
  const whole = point >= digits;
  const plain = whole ? point : point > 0 ? digits + 1 : 2 - point + digits;
  return sign + (plain <= scientific ? plain + (whole ? 2 : 0) : scientific);
}
