import { describe, expect, it } from 'vitest';
import {
  checkBreakpoints,
  cropRectangle,
  DEFAULT_BREAKPOINTS,
  pixelRectangle,
  previewStyle,
  resolveCropSetting,
  type CropSetting,
  type ImageBreakpoint,
} from '../src/image-editor/framing';

const auto = (x = 0.5, y = 0.5): CropSetting => ({ focal: { x, y }, crop: { mode: 'auto' } });
const manual = (x: number, y: number, width: number, height: number): CropSetting => ({ focal: { x: 0.5, y: 0.5 }, crop: { mode: 'manual', rect: { x, y, width, height } } });
const breakpoint = (key: string, minWidth: number, media = `(min-width: ${minWidth}px)`): ImageBreakpoint => ({ key, minWidth, media });
const three = [breakpoint('sm', 640), breakpoint('md', 768, '(min-width: 48rem)'), breakpoint('lg', 1024, '(min-width: 64em)')];

describe('breakpoint lists', () => {
  const frame = { ratio: 1.5, widths: [320, 640], sizes: '100vw' };
  it.each([
    ['the default list', DEFAULT_BREAKPOINTS],
    ['an empty list', []],
    ['px, rem and em queries', three],
    ['eight breakpoints', Array.from({ length: 8 }, (_, i) => breakpoint(`b${i}`, 100 * (i + 1)))],
    ['a fractional query within the tolerance', [breakpoint('a', 760.5, '(min-width: 47.53125rem)')]],
    ['a frame at its limits', [{ ...breakpoint('a', 1), frame: { ratio: 100, widths: [1, 2, 3, 4, 5, 6, 7, 8192], sizes: 'x'.repeat(2048) } }]],
  ])('%s passes', (_name, list) => {
    expect(() => checkBreakpoints(list)).not.toThrow();
  });

  it.each([
    ['a ninth breakpoint', Array.from({ length: 9 }, (_, i) => breakpoint(`b${i}`, 100 * (i + 1))), 'At most eight image breakpoints are supported.'],
    ['a list that is not an array', { 0: breakpoint('a', 1) }, 'Image breakpoints require ordered, proven min-width queries.'],
    ['an unknown member', [{ ...breakpoint('a', 1), extra: 1 }], 'Image breakpoints require ordered, proven min-width queries.'],
    ['the key "base"', [breakpoint('base', 1)], 'Image breakpoints require ordered, proven min-width queries.'],
    ['the key "constructor"', [breakpoint('constructor', 1)], 'Image breakpoints require ordered, proven min-width queries.'],
    ['a key starting with "_"', [breakpoint('_a', 1)], 'Image breakpoints require ordered, proven min-width queries.'],
    ['a repeated key', [breakpoint('a', 1), breakpoint('a', 2)], 'Image breakpoints require ordered, proven min-width queries.'],
    ['a width of 0', [breakpoint('a', 0)], 'Image breakpoints require ordered, proven min-width queries.'],
    ['widths out of order', [breakpoint('a', 2), breakpoint('b', 1)], 'Image breakpoints require ordered, proven min-width queries.'],
    ['equal widths', [breakpoint('a', 2), breakpoint('b', 2, '(min-width: 2.0px)')], 'Image breakpoints require ordered, proven min-width queries.'],
    ['a max-width query', [breakpoint('a', 768, '(max-width: 768px)')], 'Image breakpoints require ordered, proven min-width queries.'],
    ['a query without its blank', [breakpoint('a', 768, '(min-width:768px)')], 'Image breakpoints require ordered, proven min-width queries.'],
    ['a query in vw', [breakpoint('a', 768, '(min-width: 768vw)')], 'Image breakpoints require ordered, proven min-width queries.'],
    ['48rem against 770', [breakpoint('md', 770, '(min-width: 48rem)')], 'Image breakpoint width must agree with its native media query.'],
    ['a ratio of 0', [{ ...breakpoint('a', 1), frame: { ...frame, ratio: 0 } }], 'Invalid image breakpoint frame.'],
    ['a ratio above 100', [{ ...breakpoint('a', 1), frame: { ...frame, ratio: 100.5 } }], 'Invalid image breakpoint frame.'],
    ['no widths', [{ ...breakpoint('a', 1), frame: { ...frame, widths: [] } }], 'Invalid image breakpoint frame.'],
    ['nine widths', [{ ...breakpoint('a', 1), frame: { ...frame, widths: [1, 2, 3, 4, 5, 6, 7, 8, 9] } }], 'Invalid image breakpoint frame.'],
    ['a width of 8193', [{ ...breakpoint('a', 1), frame: { ...frame, widths: [8193] } }], 'Invalid image breakpoint frame.'],
    ['a fractional width', [{ ...breakpoint('a', 1), frame: { ...frame, widths: [1.5] } }], 'Invalid image breakpoint frame.'],
    ['empty sizes', [{ ...breakpoint('a', 1), frame: { ...frame, sizes: '' } }], 'Invalid image breakpoint frame.'],
    ['sizes of 2049 characters', [{ ...breakpoint('a', 1), frame: { ...frame, sizes: 'x'.repeat(2049) } }], 'Invalid image breakpoint frame.'],
    ['an unknown frame member', [{ ...breakpoint('a', 1), frame: { ...frame, extra: 1 } }], 'Invalid image breakpoint frame.'],
  ])('%s fails', (_name, list, message) => {
    expect(() => checkBreakpoints(list)).toThrow(message);
  });
});

describe('resolving a breakpoint', () => {
  const sm = auto(0.1, 0.1);
  const lg = manual(0, 0, 0.5, 0.5);
  const presentation = { version: 1, base: auto(0.2, 0.3), overrides: { sm, lg } };

  it.each([
    ['no key gives the base', undefined, auto(0.2, 0.3)],
    ['a breakpoint with its own override', 'sm', sm],
    ['a breakpoint without one inherits the one before', 'md', sm],
    ['a later override replaces it', 'lg', lg],
  ])('%s', (_name, key, expected) => {
    expect(resolveCropSetting(presentation, three, key)).toEqual(expected);
  });

  it('a missing presentation is the default', () => {
    expect(resolveCropSetting(undefined, three, 'lg')).toEqual(auto());
  });

  it('answers a copy that shares nothing with the presentation', () => {
    const found = resolveCropSetting(presentation, three, 'lg');
    found.focal.x = 1;
    expect(lg.focal.x).toBe(0.5);
  });

  it.each([
    ['an override for a breakpoint no longer listed', { version: 1, base: auto(), overrides: { xl: auto() } }, 'md', 'An image breakpoint changed. Map or remove its override before publishing.'],
    ['the same without a key', { version: 1, base: auto(), overrides: { xl: auto() } }, undefined, 'An image breakpoint changed. Map or remove its override before publishing.'],
    ['an unknown key', { version: 1, base: auto() }, 'xl', 'Unknown image breakpoint.'],
    ['the key "base"', { version: 1, base: auto() }, 'base', 'Unknown image breakpoint.'],
    ['version 2', { version: 2, base: auto() }, undefined, 'Invalid image presentation. Use a supported version and an in-bounds crop.'],
    ['a getter in the focal point', { version: 1, base: { focal: { get x() { return 0.5; }, y: 0.5 }, crop: { mode: 'auto' } } }, undefined, 'Invalid image presentation. Use a supported version and an in-bounds crop.'],
    ['an override named "__proto__"', JSON.parse('{"version":1,"base":{"focal":{"x":0,"y":0},"crop":{"mode":"auto"}},"overrides":{"__proto__":{"focal":{"x":0,"y":0},"crop":{"mode":"auto"}}}}'), undefined, 'Invalid image presentation. Use a supported version and an in-bounds crop.'],
  ])('%s fails', (_name, value, key, message) => {
    expect(() => resolveCropSetting(value, three, key)).toThrow(message);
  });

  it('checks the breakpoints too', () => {
    expect(() => resolveCropSetting(undefined, [breakpoint('md', 770, '(min-width: 48rem)')])).toThrow('Image breakpoint width must agree with its native media query.');
  });
});

describe('crop rectangles', () => {
  it.each([
    ['automatic without a ratio: the whole image', auto(0.9, 0.1), { width: 1000, height: 500 }, undefined, { x: 0, y: 0, width: 1, height: 1 }],
    ['automatic, square frame, clamped at the right edge', auto(0.9, 0.5), { width: 1000, height: 500 }, 1, { x: 0.5, y: 0, width: 0.5, height: 1 }],
    ['automatic, square frame, clamped at the left edge', auto(0.1, 0.5), { width: 1000, height: 500 }, 1, { x: 0, y: 0, width: 0.5, height: 1 }],
    ['automatic, centred where the edges allow', auto(0.5, 0.5), { width: 1000, height: 500 }, 1, { x: 0.25, y: 0, width: 0.5, height: 1 }],
    ['automatic, wide frame on a tall image, clamped at the bottom', auto(0.5, 0.9), { width: 500, height: 1000 }, 2, { x: 0, y: 0.75, width: 1, height: 0.25 }],
    ['automatic, the ratio of the image itself', auto(0.3, 0.7), { width: 1600, height: 900 }, 16 / 9, { x: 0, y: 0, width: 1, height: 1 }],
    ['manual without a ratio', manual(0.1, 0.2, 0.3, 0.4), { width: 1000, height: 1000 }, undefined, { x: 0.1, y: 0.2, width: 0.3, height: 0.4 }],
    ['manual 400 × 300 under 1.333', manual(0, 0, 0.4, 0.3), { width: 1000, height: 1000 }, 1.333, { x: 0, y: 0, width: 0.4, height: 0.3 }],
    ['manual 400 × 300 under 4:3', manual(0, 0, 0.4, 0.3), { width: 1000, height: 1000 }, 4 / 3, { x: 0, y: 0, width: 0.4, height: 0.3 }],
    ['manual, off by exactly 2 pixels', manual(0, 0, 0.102, 0.1), { width: 1000, height: 1000 }, 1, { x: 0, y: 0, width: 0.102, height: 0.1 }],
  ])('%s', (_name, setting, size, ratio, expected) => {
    const rect = cropRectangle(setting, size, ratio);
    for (const side of ['x', 'y', 'width', 'height'] as const) expect(rect[side]).toBeCloseTo(expected[side], 12);
  });

  it.each([
    ['manual 400 × 300 under 1.5', manual(0, 0, 0.4, 0.3), { width: 1000, height: 1000 }, 1.5, 'The frame ratio changed. Adjust or reset this crop.'],
    ['manual, off by 3 pixels under a square frame', manual(0, 0, 0.103, 0.1), { width: 1000, height: 1000 }, 1, 'The frame ratio changed. Adjust or reset this crop.'],
    ['a ratio of 0', auto(), { width: 10, height: 10 }, 0, 'Invalid image presentation or frame dimensions.'],
    ['an endless ratio', auto(), { width: 10, height: 10 }, Infinity, 'Invalid image presentation or frame dimensions.'],
    ['a side of 8193', auto(), { width: 8193, height: 10 }, undefined, 'Invalid image presentation or frame dimensions.'],
    ['more than 16 megapixels', auto(), { width: 8000, height: 2001 }, undefined, 'Invalid image presentation or frame dimensions.'],
    ['a fractional side', auto(), { width: 10.5, height: 10 }, undefined, 'Invalid image presentation or frame dimensions.'],
    ['a focal point outside the image', auto(1.5, 0.5), { width: 10, height: 10 }, 1, 'Invalid image presentation or frame dimensions.'],
    ['a crop reaching past the edge', manual(0.6, 0, 0.5, 1), { width: 10, height: 10 }, undefined, 'Invalid image presentation or frame dimensions.'],
  ])('%s fails', (_name, setting, size, ratio, message) => {
    expect(() => cropRectangle(setting, size, ratio)).toThrow(message);
  });
});

describe('pixel rectangles', () => {
  it.each([
    ['rounds outwards', { x: 0.1, y: 0.1, width: 0.3, height: 0.3 }, { width: 1000, height: 999 }, { left: 100, top: 99, width: 300, height: 301 }],
    ['the whole image', { x: 0, y: 0, width: 1, height: 1 }, { width: 7, height: 3 }, { left: 0, top: 0, width: 7, height: 3 }],
    ['a sliver is one pixel wide', { x: 0.5, y: 0, width: 0.0001, height: 1 }, { width: 10, height: 10 }, { left: 5, top: 0, width: 1, height: 10 }],
    ['a rectangle at the far edge keeps a pixel', { x: 0.9999, y: 0.9999, width: 0.0001, height: 0.0001 }, { width: 10, height: 10 }, { left: 9, top: 9, width: 1, height: 1 }],
  ])('%s', (_name, rect, size, expected) => {
    expect(pixelRectangle(rect, size)).toEqual(expected);
  });

  it.each([
    ['an empty rectangle', { x: 0, y: 0, width: 0, height: 1 }, { width: 10, height: 10 }],
    ['a rectangle past the edge', { x: 0.5, y: 0, width: 0.6, height: 1 }, { width: 10, height: 10 }],
    ['a missing side', { x: 0, y: 0, width: 1 }, { width: 10, height: 10 }],
    ['a source of no pixels', { x: 0, y: 0, width: 1, height: 1 }, { width: 0, height: 10 }],
  ])('%s fails', (_name, rect, size) => {
    expect(() => pixelRectangle(rect as never, size)).toThrow('Invalid source dimensions or image rectangle.');
  });
});

describe('preview styles', () => {
  it.each([
    ['the whole image', { x: 0, y: 0, width: 1, height: 1 }, { width: 100, height: 100, left: 0, top: 0 }],
    ['the right half', { x: 0.5, y: 0, width: 0.5, height: 1 }, { width: 200, height: 100, left: -100, top: 0 }],
    ['a quarter in the middle', { x: 0.25, y: 0.25, width: 0.5, height: 0.5 }, { width: 200, height: 200, left: -50, top: -50 }],
  ])('%s', (_name, rect, expected) => {
    expect(previewStyle(rect)).toEqual(expected);
  });

  it.each([
    ['an empty rectangle', { x: 0, y: 0, width: 0, height: 1 }],
    ['a negative offset', { x: -0.1, y: 0, width: 0.5, height: 1 }],
    ['a side that is not a number', { x: 0, y: 0, width: '1', height: 1 }],
  ])('%s fails', (_name, rect) => {
    expect(() => previewStyle(rect as never)).toThrow('Invalid image preview rectangle.');
  });
});
