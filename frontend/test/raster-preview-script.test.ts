// The raster preview script against a stubbed image and canvas: the size limits, read from the
// file's header before any decode and checked again on the decoded image, the crop, the sizes and
// qualities it tries in order, and the PNG answer of an engine without WebP. Decoding and encoding
// for real are the gui tests' part.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { main } from '../src/page-scripts/raster-preview';
import { dataUrl } from './support/boards';
import { jpeg, png, webpExtended, webpLossless, webpLossy } from './support/images';

type Encoder = (width: number, height: number, quality: number) => string;
type Draw = unknown[];

let natural: { width: number; height: number };
let decodes: boolean;
let decoded: number;
let encoder: Encoder;
let noContext: boolean;
let encoded: [number, number, number][];
let draws: Draw[];

const url = (prefix: string, length: number) => prefix + 'A'.repeat(length - prefix.length);
const WEBP = 'data:image/webp;base64,';
const PNG = 'data:image/png;base64,';

beforeEach(() => {
  natural = { width: 4000, height: 3000 };
  decodes = true;
  decoded = 0;
  noContext = false;
  encoder = () => url(WEBP, 1000);
  encoded = [];
  draws = [];
  vi.stubGlobal(
    'Image',
    class {
      src = '';
      get naturalWidth() { return natural.width; }
      get naturalHeight() { return natural.height; }
      decode() {
        decoded += 1;
        return decodes ? Promise.resolve() : Promise.reject(new Error('EncodingError'));
      }
    },
  );
  vi.stubGlobal('document', {
    createElement: (tag: string) => {
      expect(tag).toBe('canvas');
      const canvas = {
        width: 300,
        height: 150,
        getContext: (kind: string) => (kind === '2d' && !noContext ? { drawImage: (...args: unknown[]) => draws.push(args.slice(1)) } : null),
        toDataURL: (type: string, quality: number) => {
          expect(type).toBe('image/webp');
          encoded.push([canvas.width, canvas.height, quality]);
          return encoder(canvas.width, canvas.height, quality);
        },
      };
      return canvas;
    },
  });
});

afterEach(() => vi.unstubAllGlobals());

/** A PNG whose header declares the size the stubbed image decodes to. */
const source = () => dataUrl('image/png', png(natural.width, natural.height));

describe('raster preview script', () => {
  it('draws a large image at 1200 on its longer side and answers the first encoding that fits', async () => {
    expect(await main(source(), null)).toEqual({ src: url(WEBP, 1000), width: 1200, height: 900 });
    expect(encoded).toEqual([[1200, 900, 0.8]]);
    expect(draws).toEqual([[0, 0, 4000, 3000, 0, 0, 1200, 900]]);
  });

  // A PNG's size is read from its header, and one over the limits is never decoded; an SVG has no
  // header, so its size is checked once the engine has decoded it.
  it.each([
    ['a side at the limit', 8192, 1, true],
    ['a side over it', 8193, 1, false],
    ['the 9000-pixel side', 9000, 100, false],
    ['16,000,000 pixels', 4000, 4000, true],
    ['one row more', 4000, 4001, false],
    ['no width', 0, 10, false],
  ])('%s', async (_name, width, height, accepted) => {
    natural = { width, height };
    const svg = dataUrl('image/svg+xml', `<svg width="${width}" height="${height}"></svg>`);
    for (const [source, decodes] of [[dataUrl('image/png', png(width, height)), accepted ? 1 : 0], [svg, 1]] as const) {
      decoded = 0;
      const result = main(source, null);
      if (accepted) await expect(result).resolves.toHaveProperty('src');
      else await expect(result).rejects.toThrow('Image dimensions exceed the supported limit.');
      expect(decoded).toBe(decodes);
    }
    if (!accepted) expect(encoded).toEqual([]);
  });

  // Each file is a few dozen bytes; decoding the size it declares would take up to gigabytes. The
  // stubbed image decodes to a small size, so only the header can refuse it.
  it.each([
    ['a PNG', 'image/png', png(8192, 1953), png(100_000, 100_000)],
    ['a JPEG', 'image/jpeg', jpeg(1953, 8192), jpeg(65_535, 65_535)],
    ['an extended WebP', 'image/webp', webpExtended(4000, 4000), webpExtended(16_777_216, 16_777_216)],
    ['a lossy WebP', 'image/webp', webpLossy(8192, 1), webpLossy(16_383, 16_383)],
    ['a lossless WebP', 'image/webp', webpLossless(1, 8192), webpLossless(16_384, 16_384)],
  ])('decodes %s only when its header declares a size within the limits', async (_name, type, within, over) => {
    natural = { width: 10, height: 10 };
    await expect(main(dataUrl(type, within), null)).resolves.toHaveProperty('src');
    expect(decoded).toBe(1);
    await expect(main(dataUrl(type, over), null)).rejects.toThrow('Image dimensions exceed the supported limit.');
    expect(decoded).toBe(1);
  });

  // Without a readable header nothing would bound the decode.
  it.each([
    ['a JPEG whose frame header follows stray bytes', dataUrl('image/jpeg', new Uint8Array([...jpeg(10, 10).subarray(0, 20), 0, 0, ...jpeg(10, 10).subarray(20)]))],
    ['a PNG named as a JPEG', dataUrl('image/jpeg', png(10, 10))],
    ['Base64 that does not read', 'data:image/png;base64,iVBO%'],
    ['a source of another type', dataUrl('image/gif', png(10, 10))],
  ])('refuses %s without decoding it', async (_name, source) => {
    natural = { width: 10, height: 10 };
    await expect(main(source, null)).rejects.toThrow('Choose a valid PNG, JPEG or WebP image and try again.');
    expect(decoded).toBe(0);
  });

  it.each([
    ['an object', { left: 100, top: 50, width: 300, height: 200 }, [100, 50, 300, 200, 0, 0, 300, 200]],
    ['JSON text', '{"left":0,"top":0,"width":4000,"height":1000}', [0, 0, 4000, 1000, 0, 0, 1200, 300]],
    ['the far corner', { left: 3999, top: 2999, width: 1, height: 1 }, [3999, 2999, 1, 1, 0, 0, 1, 1]],
  ])('draws a crop given as %s', async (_name, crop, drawn) => {
    await main(source(), crop);
    expect(draws).toEqual([drawn]);
  });

  it.each([
    ['past the right edge', { left: 3801, top: 0, width: 200, height: 10 }],
    ['past the bottom edge', { left: 0, top: 2000, width: 10, height: 1001 }],
    ['not whole pixels', { left: 0.5, top: 0, width: 10, height: 10 }],
    ['a missing side', { left: 0, top: 0, width: 10 }],
  ])('refuses a crop %s', async (_name, crop) => {
    await expect(main(source(), crop)).rejects.toThrow('The image crop is outside its original.');
  });

  it('lowers the quality, then the size, until the encoding fits', async () => {
    // Fits only at the second size and its third quality.
    encoder = (width, _height, quality) => url(WEBP, width <= 780 && quality <= 0.45 ? 280_000 : 280_001);
    expect(await main(source(), null)).toMatchObject({ width: 780, height: 585 });
    expect(encoded).toEqual([
      [1200, 900, 0.8], [1200, 900, 0.65], [1200, 900, 0.45], [1200, 900, 0.25],
      [780, 585, 0.8], [780, 585, 0.65], [780, 585, 0.45],
    ]);
    expect(draws).toHaveLength(2);
  });

  it('tries one quality per size when the engine answers PNG, and takes a PNG that fits', async () => {
    natural = { width: 1200, height: 1200 };
    encoder = (width) => url(PNG, width <= 214 ? 200_000 : 2_000_000);
    expect(await main(source(), null)).toMatchObject({ width: 214, height: 214 });
    expect(encoded.map(([w, , q]) => [w, q])).toEqual([[1200, 0.8], [780, 0.8], [507, 0.8], [330, 0.8], [214, 0.8]]);
  });

  it('gives up after five sizes, and never takes another kind of answer', async () => {
    encoder = () => 'data:,short';
    await expect(main(source(), null)).rejects.toThrow('Choose a smaller image for the preview.');
    expect(encoded).toHaveLength(20);
    expect(encoded.at(-1)).toEqual([214, 161, 0.25]);
  });

  it('keeps a tiny crop at least one pixel on each side as it shrinks', async () => {
    natural = { width: 3, height: 1 };
    encoder = (width, height) => url(WEBP, width === 1 && height === 1 ? 100 : 300_000);
    expect(await main(source(), null)).toMatchObject({ width: 1, height: 1 });
  });

  it('fails without a 2D context and with an image that does not decode', async () => {
    noContext = true;
    await expect(main(source(), null)).rejects.toThrow('The image preview is unavailable.');
    noContext = false;
    decodes = false;
    await expect(main(source(), null)).rejects.toThrow();
    expect(encoded).toEqual([]);
  });
});
