// The raster preview script: turns one uploaded image into a small preview. The native side runs
// the built text as the body of an async function with the arguments (source, crop) in a private
// content world of a locked-down, throw-away webview. `source` is the image as a data URL; `crop`
// is null or the rectangle {left, top, width, height} in pixels of the original, as JSON text (or
// as the value itself). The answer is {src, width, height}: a WebP data URL (or PNG, where the
// engine has no WebP encoder) no longer than the native side takes. Anything else is thrown; the
// native side passes on none of these texts.
import { readImageHeader } from '../checks/image';

// Either side of a decodable original, and its area: what a canvas can hold without trouble.
const MAX_SIDE = 8192;
const MAX_PIXELS = 16_000_000;
// The longer side of a preview at most.
const PREVIEW_SIDE = 1200;
// Encoder qualities tried in turn at one size; then the size shrinks by SHRINK, ATTEMPTS sizes in all.
const QUALITIES = [0.8, 0.65, 0.45, 0.25];
const ATTEMPTS = 5;
const SHRINK = 0.65;
// Characters of the data URL at most: it travels back through the service's host-reply.
const MAX_CHARACTERS = 280_000;

const WEBP = 'data:image/webp;base64,';
const PNG = 'data:image/png;base64,';
// An engine without a WebP encoder answers PNG, and ignores the quality.
const PNG_ANY = 'data:image/png;';

// The image types whose header gives their size; an SVG has none, and is sized once decoded.
const RASTER_SOURCE = /^data:(image\/(?:png|jpeg|webp));base64,/;
const SVG_SOURCE = 'data:image/svg+xml;base64,';

const INVALID = 'Choose a valid PNG, JPEG or WebP image and try again.';
const DIMENSIONS = 'Image dimensions exceed the supported limit.';
const OUTSIDE = 'The image crop is outside its original.';
const UNAVAILABLE = 'The image preview is unavailable.';
const TOO_LARGE = 'Choose a smaller image for the preview.';

type Rect = { left: number; top: number; width: number; height: number };
export type Preview = { src: string; width: number; height: number };

const whole = (n: unknown): n is number => typeof n === 'number' && Number.isInteger(n) && n >= 0;

function cropOf(crop: unknown): Rect | null {
  const value = typeof crop === 'string' ? (JSON.parse(crop) as unknown) : crop;
  if (value === null || value === undefined) return null;
  const { left, top, width, height } = value as Record<string, unknown>;
  if (!whole(left) || !whole(top) || !whole(width) || !whole(height)) throw new Error(OUTSIDE);
  return { left, top, width, height };
}

function checkSize(width: number, height: number): void {
  const fits = (side: number) => side >= 1 && side <= MAX_SIDE;
  if (!fits(width) || !fits(height) || width * height > MAX_PIXELS) throw new Error(DIMENSIONS);
}

/**
 * Refuses a raster image whose header declares a size over the limits before anything decodes
 * it: a small file can declare a canvas of gigabytes, which the engine would decode whole. A
 * header that cannot be read is refused too, as nothing would then bound the decode.
 */
function checkDeclaredSize(source: string): void {
  if (source.startsWith(SVG_SOURCE)) return;
  const raster = RASTER_SOURCE.exec(source);
  if (!raster) throw new Error(INVALID);
  let text: string;
  try {
    text = atob(source.slice(raster[0].length));
  } catch {
    throw new Error(INVALID);
  }
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  const header = readImageHeader(bytes);
  if (!header || header.type !== raster[1]) throw new Error(INVALID);
  checkSize(header.width, header.height);
}

export async function main(source: string, crop: unknown): Promise<Preview> {
  checkDeclaredSize(source);
  const image = new Image();
  image.src = source;
  await image.decode();
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  checkSize(width, height);
  const rect = cropOf(crop) ?? { left: 0, top: 0, width, height };
  if (rect.left + rect.width > width || rect.top + rect.height > height) throw new Error(OUTSIDE);

  let scale = Math.min(1, PREVIEW_SIDE / Math.max(rect.width, rect.height));
  const canvas = document.createElement('canvas');
  for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
    canvas.width = Math.max(1, Math.round(rect.width * scale));
    canvas.height = Math.max(1, Math.round(rect.height * scale));
    const context = canvas.getContext('2d');
    if (!context) throw new Error(UNAVAILABLE);
    context.drawImage(image, rect.left, rect.top, rect.width, rect.height, 0, 0, canvas.width, canvas.height);
    for (const quality of QUALITIES) {
      const src = canvas.toDataURL('image/webp', quality);
      if ((src.startsWith(WEBP) || src.startsWith(PNG)) && src.length <= MAX_CHARACTERS) {
        return { src, width: canvas.width, height: canvas.height };
      }
      if (src.startsWith(PNG_ANY)) break;
    }
    scale *= SHRINK;
  }
  throw new Error(TOO_LARGE);
}
