import { describe, expect, it } from 'vitest';
import {
  fitsInline,
  INLINE_LIMIT,
  intakeEscapesSlashes,
  intakeLength,
  invokeRequest,
  jsonLength,
  numberLength,
  stringLength,
} from '../src/transport';

describe('the intake measure of numbers', () => {
  // What the native writer gives back for each number after reading the page's JSON text
  // (produced by the native side's std::to_chars and its ".0" rule).
  it.each([
    [0, '0'],
    [-0, '0'],
    [42, '42'],
    [-17, '-17'],
    [9007199254740993, '9007199254740992'],
    [0.1, '0.1'],
    [1.5, '1.5'],
    [-2.5e-10, '-2.5e-10'],
    [1e-7, '1e-07'],
    [0.000123, '0.000123'],
    [1.2e-6, '1.2e-06'],
    [123.456, '123.456'],
    [12345678.9, '12345678.9'],
    [1e21, '1e+21'],
    [1.7976931348623157e308, '1.7976931348623157e+308'],
    [5e-324, '5e-324'],
    [-1e300, '-1e+300'],
    [1e20, '1e+20'],
    [123456789012345680000, '123456789012345683968.0'],
    [-9223372036854775809, '-9223372036854775808.0'],
    [18446744073709552000, '18446744073709551616.0'],
    [0.3333333333333333, '0.3333333333333333'],
    [1e-5, '1e-05'],
    [1e100, '1e+100'],
  ])('%s is written back as %s', (value, native) => {
    expect(numberLength(value)).toBe(native.length);
  });
});

describe('the intake measure of strings', () => {
  it.each([
    ['plain', 'abc', true, 5],
    ['a slash, escaped', 'a/b', true, 6],
    ['a slash on a larger-limit channel', 'a/b', false, 5],
    ['quote and backslash', '"\\', true, 6],
    ['short control escapes', '\n\t\r\b\f', true, 12],
    ['other control characters', '\u0001\u001f', true, 14],
    ['two-byte character', 'é', true, 4],
    ['three-byte character', '€', true, 5],
    ['line and paragraph separators, escaped', '\u2028\u2029', true, 14],
    ['a surrogate pair', '😀', true, 6],
    ['a lone surrogate', '\ud800', true, 8],
  ])('%s', (_name, text, escape, length) => {
    expect(stringLength(text, escape)).toBe(length);
  });
});

describe('the intake measure of a request', () => {
  it('counts the whole request as compact JSON', () => {
    const request = invokeRequest('invoke', 'boards:save', ['board-1', { a: [1, true, null], 'k/': 'v' }, 'r', 's']);
    const text = JSON.stringify(request);
    const slashes = text.split('/').length - 1;
    expect(jsonLength(request, true)).toBe(text.length + slashes);
    expect(intakeLength(request)).toBe(text.length + slashes);
  });

  it.each([
    ['an ordinary invoke', invokeRequest('invoke', 'boards:save', []), true],
    ['a flow save', invokeRequest('invoke', 'desktop:flows:save', []), false],
    ['a flow stash', invokeRequest('invoke', 'desktop:flows:stash', []), false],
    ['a clipboard write', invokeRequest('invoke', 'desktop:clipboard-write-text', []), false],
    ['a clipboard write without a direction', { command: 'host_invoke', channel: 'desktop:clipboard-write-text', args: [] }, false],
    ['a clipboard write sent, not invoked', invokeRequest('send', 'desktop:clipboard-write-text', []), true],
    ['a channel that only begins like a flow save', invokeRequest('invoke', 'desktop:flows:saves', []), true],
    ['a subscription', { command: 'host_subscribe', channel: 'desktop:flows:save' }, true],
  ])('%s escapes slashes: %s', (_name, request, escapes) => {
    expect(intakeEscapesSlashes(request)).toBe(escapes);
  });

  it('goes inline up to the limit less the envelope margin, measured as the intake measures', () => {
    const base = intakeLength(invokeRequest('invoke', 'boards:save', ['']));
    const at = (length: number, fill: string) => invokeRequest('invoke', 'boards:save', [fill.repeat(length)]);
    expect(intakeLength(at(INLINE_LIMIT - base, 'a'))).toBe(INLINE_LIMIT);
    expect(fitsInline(at(INLINE_LIMIT - base, 'a'))).toBe(true);
    expect(fitsInline(at(INLINE_LIMIT - base + 1, 'a'))).toBe(false);
    // Slashes count twice: half as many fit.
    expect(fitsInline(at((INLINE_LIMIT - base) / 2, '/'))).toBe(true);
    expect(fitsInline(at((INLINE_LIMIT - base) / 2 + 1, '/'))).toBe(false);
  });
});
