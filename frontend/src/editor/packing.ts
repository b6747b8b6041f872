// Packed content regions: past 69 regions a placement carries its content as Base64 text of 16-byte
// records, four little-endian u32 words x0 (bit 31: interactive), y0, x1, y1, each edge in 1/256
// CSS pixel from the window's origin. The native reader refuses anything that is not canonical.
import { isInnerRect } from './geometry';
import type { HostRect, StageContentRegion } from './types';

// 8196 records (not 8192): 131136 bytes, which standard Base64 spells in exactly 174848 characters.
export const PACKED_REGIONS_MAX = 8_196;
export const PACKED_TEXT_MAX = 174_848;
const RECORD_BYTES = 16;
// Edges are counted in 1/256 CSS pixel; 8388608 units are 32768 pixels.
const UNITS_PER_PIXEL = 256;
const EDGE_MAX = 8_388_608;
const INTERACTIVE_BIT = 0x8000_0000;
// The binary text handed to the encoder is built in slices, so no call gets too many arguments.
const ENCODE_SLICE = 16_384;

function base64Of(bytes: Uint8Array): string {
  let binary = '';
  for (let at = 0; at < bytes.length; at += ENCODE_SLICE) binary += String.fromCharCode(...bytes.subarray(at, at + ENCODE_SLICE));
  return btoa(binary);
}

const isEdge = (value: number): boolean => Number.isInteger(value) && value >= 0;

/**
 * The packed text of the regions, rounded inward to whole 1/256 pixels; a region that becomes
 * empty is left out. Nothing when there are more than 8196 regions or an edge is not a finite,
 * non-negative value within 32768 pixels: the placement is then not sent at all.
 */
export function packContentRegions(regions: readonly StageContentRegion[]): string | undefined {
  if (regions.length > PACKED_REGIONS_MAX) return undefined;
  const bytes = new Uint8Array(regions.length * RECORD_BYTES);
  const view = new DataView(bytes.buffer);
  let used = 0;
  for (const { bounds, interactive } of regions) {
    const x0 = Math.ceil(bounds.x * UNITS_PER_PIXEL);
    const y0 = Math.ceil(bounds.y * UNITS_PER_PIXEL);
    const x1 = Math.floor((bounds.x + bounds.width) * UNITS_PER_PIXEL);
    const y1 = Math.floor((bounds.y + bounds.height) * UNITS_PER_PIXEL);
    if (x1 <= x0 || y1 <= y0) continue;
    if (!isEdge(x0) || !isEdge(y0) || !isEdge(x1) || !isEdge(y1) || x1 > EDGE_MAX || y1 > EDGE_MAX) return undefined;
    view.setUint32(used, x0 + (interactive ? INTERACTIVE_BIT : 0), true);
    view.setUint32(used + 4, y0, true);
    view.setUint32(used + 8, x1, true);
    view.setUint32(used + 12, y1, true);
    used += RECORD_BYTES;
  }
  return base64Of(bytes.subarray(0, used));
}

function wordAt(binary: string, at: number): number {
  return (binary.charCodeAt(at) | (binary.charCodeAt(at + 1) << 8) | (binary.charCodeAt(at + 2) << 16) | (binary.charCodeAt(at + 3) << 24)) >>> 0;
}

/**
 * The regions of a packed text, each non-empty and inside `bounds`; nothing for a text that is too
 * long, not canonical standard Base64, not whole records, or holds a record that breaks the rules.
 */
export function unpackContentRegions(text: unknown, bounds: HostRect): StageContentRegion[] | undefined {
  if (typeof text !== 'string' || text.length > PACKED_TEXT_MAX || text.length % 4 !== 0) return undefined;
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    return undefined;
  }
  // atob forgives white space and stray padding bits; re-encoding shows whether the text was canonical.
  if (btoa(binary) !== text) return undefined;
  if (binary.length % RECORD_BYTES !== 0 || binary.length / RECORD_BYTES > PACKED_REGIONS_MAX) return undefined;
  const regions: StageContentRegion[] = [];
  for (let at = 0; at < binary.length; at += RECORD_BYTES) {
    const first = wordAt(binary, at);
    const x0 = first & ~INTERACTIVE_BIT;
    const y0 = wordAt(binary, at + 4);
    const x1 = wordAt(binary, at + 8);
    const y1 = wordAt(binary, at + 12);
    if (!(x0 < x1 && y0 < y1 && x1 <= EDGE_MAX && y1 <= EDGE_MAX)) return undefined;
    const left = x0 / UNITS_PER_PIXEL;
    const top = y0 / UNITS_PER_PIXEL;
    const region: HostRect = { x: left, y: top, width: x1 / UNITS_PER_PIXEL - left, height: y1 / UNITS_PER_PIXEL - top };
    if (!isInnerRect(region, bounds)) return undefined;
    regions.push({ bounds: region, interactive: first >= INTERACTIVE_BIT });
  }
  return regions;
}
