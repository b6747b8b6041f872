import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import {
  PACKED_TEXT_MAX,
  WEBVIEW_CAMERA_RANGE,
  isHostRect,
  isIslandDrawing,
  isIslandLayerChange,
  isSelectedDrawing,
  isSelection,
  isStageCamera,
  isStageCommit,
  isStageHitQuery,
  isStagePlacement,
  isStageScene,
  isStageTool,
  packContentRegions,
  placementRegions,
  unpackContentRegions,
  validText,
  type StageContentRegion,
} from '../src/editor';

const generator = fileURLToPath(new URL('../../tests/fixtures/stage_cases.mjs', import.meta.url));
const tablePath = fileURLToPath(new URL('../../tests/fixtures/stage_cases.json', import.meta.url));
const tableText = readFileSync(tablePath, 'utf8');
const rows = JSON.parse(tableText) as { type: string; name: string; json: string; valid: boolean }[];

// The page's mirror of each native reader and check in the shared table.
const mirrors: Record<string, (value: unknown) => boolean> = {
  HostRect: isHostRect,
  StageScene: isStageScene,
  StageCamera: (value) => isStageCamera(value),
  StageTool: isStageTool,
  SelectedDrawing: isSelectedDrawing,
  StageHitQuery: isStageHitQuery,
  StagePlacement: isStagePlacement,
  IslandDrawing: isIslandDrawing,
  StageCommit: isStageCommit,
  IslandLayerChange: isIslandLayerChange,
};

describe('the stage case table shared with the native tests', () => {
  // A second Node process: slow to start on a loaded machine.
  it('is what its generator writes', { timeout: 30_000 }, () => {
    expect(execFileSync(process.execPath, [generator, '--print'], { encoding: 'utf8' })).toBe(tableText);
  });

  it('covers every mirrored type', () => {
    expect(new Set(rows.map((row) => row.type))).toEqual(new Set(Object.keys(mirrors)));
  });

  it.each(rows.map((row) => [row.type, row.name, row] as const))('%s: %s', (type, _name, row) => {
    expect(mirrors[type]!(JSON.parse(row.json))).toBe(row.valid);
  });

  it('writes a negative zero as -0, which reads back with its sign', () => {
    // JSON.stringify writes -0 as "0": the row must carry the sign in its text for both sides to see it.
    const row = rows.find((candidate) => candidate.type === 'HostRect' && candidate.name === 'width negative zero');
    expect(row?.json).toBe('{"x":0,"y":0,"width":-0,"height":10}');
    const rect = JSON.parse(row!.json) as { width: number };
    expect(Object.is(rect.width, -0)).toBe(true);
    expect(isHostRect(rect)).toBe(true);
  });
});

describe('page-only limits of the mirrored checks', () => {
  const camera = (x: number, scale: number) => ({ x, y: 0, scale });

  it.each([
    [camera(32_768, 16), true, true],
    [camera(32_769, 1), false, true],
    [camera(0, 0.05), false, true],
    [camera(0, 16.5), false, true],
    [camera(8_388_608, 64), false, true],
    [camera(8_388_609, 1), false, false],
    [camera(0, 0.01), false, false],
    [camera(0, 65), false, false],
    [camera(Number.NaN, 1), false, false],
  ])('camera %j: usual %s, over the webview %s', (value, usual, webview) => {
    expect(isStageCamera(value)).toBe(usual);
    expect(isStageCamera(value, WEBVIEW_CAMERA_RANGE)).toBe(webview);
  });

  it.each([
    [{ islandId: 'island-1', groupId: 'objects-1', drawingId: 'd1' }, true],
    [{ islandId: 'a:b.c', groupId: 'g', drawingId: '-d' }, true],
    [{ islandId: '-island', groupId: 'g', drawingId: 'd' }, false],
    [{ islandId: 'i', groupId: 'content', drawingId: 'd' }, false],
    [{ islandId: 'i', groupId: 'g', drawingId: 'a.b' }, false],
  ])('selection %j names a drawing: %s', (value, valid) => {
    expect(isSelection(value)).toBe(valid);
  });

  it('holds pencil paths to 2 to 2048 points', () => {
    const points = (count: number) => Array.from({ length: count }, (_, i) => ({ x: i % 2, y: 0 }));
    expect(isIslandDrawing({ kind: 'pencil', id: 'p', points: points(2048) })).toBe(true);
    expect(isIslandDrawing({ kind: 'pencil', id: 'p', points: points(2049) })).toBe(false);
  });

  it('refuses what no JSON text carries: non-finite numbers and lone surrogates', () => {
    expect(isHostRect({ x: 0, y: 0, width: Number.POSITIVE_INFINITY, height: 1 })).toBe(false);
    expect(isHostRect({ x: Number.NaN, y: 0, width: 1, height: 1 })).toBe(false);
    expect(validText('a\ud800b')).toBe(false);
    expect(validText('a\udc00')).toBe(false);
    expect(validText('a\u{1F600}')).toBe(true);
  });

  it('refuses a member present but undefined where the native side wants a value', () => {
    expect(isStageScene({ sessionId: 's', revision: 'r', islands: [], focusedIslandId: undefined })).toBe(false);
  });
});

const region = (x: number, y: number, width: number, height: number, interactive = false): StageContentRegion => ({
  bounds: { x, y, width, height },
  interactive,
});
const words = (text: string) => {
  const bytes = Buffer.from(text, 'base64');
  return Array.from({ length: bytes.length / 4 }, (_, i) => bytes.readUInt32LE(i * 4));
};
const WIDE = { x: 0, y: 0, width: 32_768, height: 32_768 };

describe('packed content regions', () => {
  it('rounds each region inward to whole 1/256 pixels and flags interactive ones in bit 31', () => {
    const text = packContentRegions([region(10.001, 1, 9.999, 2, true)])!;
    expect(words(text)).toEqual([2561 + 2 ** 31, 256, 5120, 768]);
  });

  it('leaves out regions that become empty, but refuses edges out of range or not finite', () => {
    expect(packContentRegions([region(10, 10, 1 / 512, 5), region(0, 0, 1, 1)])).toBe(packContentRegions([region(0, 0, 1, 1)]));
    expect(packContentRegions([])).toBe('');
    expect(packContentRegions([region(-1, 0, 5, 5)])).toBeUndefined();
    expect(packContentRegions([region(0, 0, 32_768.5, 5)])).toBeUndefined();
    expect(packContentRegions([region(0, 0, 32_768, 5)])).toBeDefined();
    expect(packContentRegions([region(Number.NaN, 0, 5, 5)])).toBeUndefined();
    expect(packContentRegions([region(0, 0, Number.POSITIVE_INFINITY, 5)])).toBeUndefined();
  });

  it('packs at most 8196 regions, in exactly the longest text the reader takes', () => {
    const many = (count: number) => Array.from({ length: count }, (_, i) => region(i % 1000, Math.floor(i / 1000), 1, 1, i % 2 === 0));
    const text = packContentRegions(many(8_196))!;
    expect(text).toHaveLength(PACKED_TEXT_MAX);
    const back = unpackContentRegions(text, WIDE)!;
    expect(back).toHaveLength(8_196);
    expect(back[1]).toEqual(region(1, 0, 1, 1, false));
    expect(back[8_194]).toEqual(region(194, 8, 1, 1, true));
    expect(packContentRegions(many(8_197))).toBeUndefined();
    expect(unpackContentRegions(`${text}AAAA`, WIDE)).toBeUndefined();
  });

  it('reads back only canonical text whose regions lie inside the bounds', () => {
    const text = packContentRegions([region(10, 70, 5, 5, true)])!;
    expect(unpackContentRegions(text, { x: 0, y: 64, width: 800, height: 600 })).toEqual([region(10, 70, 5, 5, true)]);
    expect(unpackContentRegions(text, { x: 11, y: 64, width: 800, height: 600 })).toBeUndefined();
    expect(unpackContentRegions(` ${text.slice(1)}`, WIDE)).toBeUndefined();
    expect(unpackContentRegions(`${text.slice(0, -4)}\n${text.slice(-3)}`, WIDE)).toBeUndefined();
    expect(unpackContentRegions(42, WIDE)).toBeUndefined();
    expect(unpackContentRegions('', WIDE)).toEqual([]);
  });

  it('gives a placement its regions, listed or packed', () => {
    const bounds = { x: 0, y: 64, width: 800, height: 600 };
    const listed = [region(10, 70, 5, 5, true)];
    expect(placementRegions({ bounds, occluders: [], canvasContent: listed })).toEqual(listed);
    expect(placementRegions({ bounds, occluders: [], canvasContentPacked: packContentRegions(listed) })).toEqual(listed);
    expect(placementRegions({ bounds, occluders: [] })).toEqual([]);
  });
});
