// Small image files built byte by byte, just large enough for the checks to read.

function bytes(...parts: (number[] | Uint8Array | string)[]): Uint8Array {
  const out: number[] = [];
  for (const part of parts) {
    if (typeof part === 'string') for (const c of part) out.push(c.charCodeAt(0));
    else out.push(...part);
  }
  return new Uint8Array(out);
}

const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const be16 = (n: number) => [(n >>> 8) & 255, n & 255];
const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];
const le24 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];

export function pngChunk(name: string, data: number[] | Uint8Array): Uint8Array {
  return bytes(be32(data.length), name, data, [0, 0, 0, 0]);
}

/** A PNG of the given stored size, with extra chunks between IHDR and IEND. */
export function png(width: number, height: number, ...chunks: Uint8Array[]): Uint8Array {
  const ihdr = pngChunk('IHDR', [...be32(width), ...be32(height), 8, 6, 0, 0, 0]);
  return bytes([137, 80, 78, 71, 13, 10, 26, 10], ihdr, ...chunks, pngChunk('IEND', []));
}

export function webpChunk(name: string, data: number[]): Uint8Array {
  return bytes(name, le32(data.length), data, data.length % 2 ? [0] : []);
}

function riff(...chunks: Uint8Array[]): Uint8Array {
  const body = bytes('WEBP', ...chunks);
  return bytes('RIFF', le32(body.length), body);
}

/** An extended WebP: VP8X with the given flags and canvas size, then further chunks. */
export function webpExtended(width: number, height: number, flags = 0, ...chunks: Uint8Array[]): Uint8Array {
  return riff(webpChunk('VP8X', [flags, 0, 0, 0, ...le24(width - 1), ...le24(height - 1)]), ...chunks, webpChunk('VP8 ', new Array(12).fill(0)));
}

/** A simple lossy WebP. */
export function webpLossy(width: number, height: number): Uint8Array {
  return riff(webpChunk('VP8 ', [0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(width), ...le16(height), 0, 0]));
}

/** A lossless WebP. */
export function webpLossless(width: number, height: number): Uint8Array {
  const bits = ((width - 1) & 0x3fff) | (((height - 1) & 0x3fff) << 14);
  return riff(webpChunk('VP8L', [0x2f, ...le32(bits >>> 0), 0, 0, 0, 0, 0]));
}

/** A TIFF block holding one directory with the given entries [tag, type, count, value]. */
export function tiff(order: 'II' | 'MM', entries: [number, number, number, number][], header = true): Uint8Array {
  const u16 = order === 'II' ? le16 : be16;
  const u32 = order === 'II' ? le32 : be32;
  const value = (type: number, v: number) => (type === 3 ? [...u16(v), 0, 0] : u32(v));
  const body = bytes(
    order,
    u16(42),
    u32(8),
    u16(entries.length),
    ...entries.map(([tag, type, count, v]) => bytes(u16(tag), u16(type), u32(count), value(type, v))),
    u32(0),
  );
  return header ? bytes('Exif', [0, 0], body) : body;
}

export function orientationExif(orientation: number, order: 'II' | 'MM' = 'MM', header = true): Uint8Array {
  return tiff(order, [[274, 3, 1, orientation]], header);
}

/** A JPEG of the given stored size, with an optional APP1 EXIF block before the frame header. */
export function jpeg(width: number, height: number, exif?: Uint8Array): Uint8Array {
  const app1 = exif ? bytes([0xff, 0xe1], be16(exif.length + 2), exif) : new Uint8Array();
  const app0 = bytes([0xff, 0xe0], be16(16), 'JFIF', [0, 1, 1, 0, 0, 1, 0, 1, 0, 0]);
  const sof = bytes([0xff, 0xc0], be16(17), [8], be16(height), be16(width), [3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]);
  const sos = bytes([0xff, 0xda], be16(12), [3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3f, 0], [1, 2, 3, 4]);
  return bytes([0xff, 0xd8], app0, app1, sof, sos, [0xff, 0xd9]);
}
