// The page's mirrors of the native stage rules. The editor checks every stage value with them before
// it sends it and every stage answer or event before it uses it, so the page refuses exactly what
// the native readers and checks refuse for the object forms that both sides write.
import { hasExactKeys, isIdentifier, isLooseObject } from '../checks/value';
import { inPointRange, inSizeRange, isHostPoint, isHostRect, isInnerRect, isRectShape } from './geometry';
import { unpackContentRegions } from './packing';
import {
  STAGE_TOOLS,
  type IslandDrawing,
  type IslandLayerChange,
  type LayerKind,
  type SelectedDrawing,
  type StageCamera,
  type StageCommit,
  type StageContentRegion,
  type StageHitQuery,
  type StagePlacement,
  type StageScene,
  type StageTool,
} from './types';

// Islands on one stage, layers of one island, drawings of one layer.
export const ISLANDS_MAX = 128;
export const LAYERS_MAX = 32;
export const DRAWINGS_MAX = 128;
// Stacking levels of layers within an island.
export const LEVEL_LIMIT = 99_999;
// Pencil paths: two points make the shortest stroke; 2048 bounds the work per drawing.
const PENCIL_POINTS_MIN = 2;
const PENCIL_POINTS_MAX = 2_048;
// Longest drawing text, in UTF-16 code units.
const DRAWING_TEXT_UNITS_MAX = 256;
const FONT_SIZE_MIN = 1;
const FONT_SIZE_MAX = 1_024;
// Page interface rectangles over the stage, and content regions sent as a list.
export const OCCLUDERS_MAX = 128;
export const LISTED_REGIONS_MAX = 69;
// The dot grid's period in CSS pixels: a phase lies in [0, 16).
const DOT_GRID_PERIOD = 16;
// Ids in one reorder: one per layer an island can hold.
const REORDER_IDS_MAX = 32;
// The name of an island's own page content, never the id of a layer or group.
export const CONTENT_LAYER_ID = 'content';

const isString = (value: unknown): value is string => typeof value === 'string';
const isNumber = (value: unknown): value is number => typeof value === 'number';

// ---- field rules --------------------------------------------------------------------------------

const STAGE_ID = /^[A-Za-z0-9_-]{1,64}$/;

/** The stage id rule: 1 to 64 ASCII letters, digits, "-" and "_", with no rule for the first one. */
export function isStageId(value: unknown): value is string {
  return isString(value) && STAGE_ID.test(value);
}

/** A layer or group id: the stage id rule, and not "content". */
export function isGroupId(value: unknown): value is string {
  return isStageId(value) && value !== CONTENT_LAYER_ID;
}

const COLOR = /^#[0-9A-Fa-f]{6}$/;

/** "#" and six hexadecimal digits of either case; nothing else. */
export function validColor(value: unknown): value is string {
  return isString(value) && COLOR.test(value);
}

const BLANK = /^[\t-\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]*$/;
const FORBIDDEN = /[\0-\x1f\x7f-\x9f\u2028\u2029]/;
// A surrogate without its partner is no character: the native side never sees one as UTF-8.
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

/** A drawing text: not blanks only, at most 256 UTF-16 code units, no control characters. */
export function validText(value: unknown): value is string {
  return (
    isString(value) && value.length <= DRAWING_TEXT_UNITS_MAX && !BLANK.test(value) && !FORBIDDEN.test(value) && !LONE_SURROGATE.test(value)
  );
}

const isLayerKind = (value: unknown): value is LayerKind => value === 'content' || value === 'objects';

/** One of the eight tool names. */
export function isStageTool(value: unknown): value is StageTool {
  return isString(value) && (STAGE_TOOLS as readonly string[]).includes(value);
}

// ---- drawings -----------------------------------------------------------------------------------

const optionalColor = (value: Record<string, unknown>): boolean => !Object.hasOwn(value, 'color') || validColor(value.color);

function isPencil(value: Record<string, unknown>): boolean {
  if (!hasExactKeys(value, ['kind', 'id', 'points'], ['color'])) return false;
  const { points } = value;
  if (!Array.isArray(points) || points.length < PENCIL_POINTS_MIN || points.length > PENCIL_POINTS_MAX) return false;
  if (!points.every(isHostPoint)) return false;
  const [first] = points as { x: number; y: number }[];
  const moves = (points as { x: number; y: number }[]).some((point) => point.x !== first!.x || point.y !== first!.y);
  return moves && optionalColor(value);
}

function isRectangle(value: Record<string, unknown>): boolean {
  if (!hasExactKeys(value, ['kind', 'id', 'x', 'y', 'width', 'height'], ['color'])) return false;
  const { x, y, width, height } = value;
  if (!isNumber(x) || !isNumber(y) || !isNumber(width) || !isNumber(height)) return false;
  return inPointRange(x, y) && width > 0 && inSizeRange(width) && height > 0 && inSizeRange(height) && optionalColor(value);
}

function isTextDrawing(value: Record<string, unknown>): boolean {
  if (!hasExactKeys(value, ['kind', 'id', 'x', 'y', 'text'], ['fontSize'])) return false;
  const { x, y, fontSize } = value;
  if (!isNumber(x) || !isNumber(y) || !inPointRange(x, y) || !validText(value.text)) return false;
  return !Object.hasOwn(value, 'fontSize') || (isNumber(fontSize) && fontSize >= FONT_SIZE_MIN && fontSize <= FONT_SIZE_MAX);
}

/** A pencil path, rectangle or text that the native drawing check accepts. */
export function isIslandDrawing(value: unknown): value is IslandDrawing {
  if (!isLooseObject(value) || !isStageId(value.id)) return false;
  switch (value.kind) {
    case 'pencil':
      return isPencil(value);
    case 'rectangle':
      return isRectangle(value);
    case 'text':
      return isTextDrawing(value);
    default:
      return false;
  }
}

/** Exactly {islandId, groupId, drawingId}, three texts: what the native reader takes. */
export function isSelectedDrawing(value: unknown): value is SelectedDrawing {
  return (
    isLooseObject(value) &&
    hasExactKeys(value, ['islandId', 'groupId', 'drawingId']) &&
    isString(value.islandId) &&
    isString(value.groupId) &&
    isString(value.drawingId)
  );
}

/** A selection that can name a drawing at all: an island identifier, a group id and a drawing id. */
export function isSelection(value: unknown): value is SelectedDrawing {
  return isSelectedDrawing(value) && isIdentifier(value.islandId) && isGroupId(value.groupId) && isStageId(value.drawingId);
}

// ---- scene, camera, hit query -------------------------------------------------------------------

const LAYER_NAME = { content: /^Content [1-9][0-9]?$/, objects: /^Objects [1-9][0-9]?$/ } as const;

function isLayer(value: unknown): boolean {
  if (!isLooseObject(value) || !hasExactKeys(value, ['id', 'name', 'kind', 'level', 'drawings'])) return false;
  const { id, name, kind, level, drawings } = value;
  if (!isLayerKind(kind) || !isString(name) || !LAYER_NAME[kind].test(name) || !isGroupId(id)) return false;
  if (!Number.isInteger(level) || Math.abs(level as number) > LEVEL_LIMIT) return false;
  if (!Array.isArray(drawings) || drawings.length > DRAWINGS_MAX || (kind === 'content' && drawings.length > 0)) return false;
  return drawings.every(isIslandDrawing) && unique(drawings.map((drawing: IslandDrawing) => drawing.id));
}

function isIsland(value: unknown): boolean {
  if (!isLooseObject(value) || !hasExactKeys(value, ['id', 'frameId', 'bounds', 'layers'])) return false;
  const { id, frameId, bounds, layers } = value;
  if (!isIdentifier(id) || !isIdentifier(frameId) || !isHostRect(bounds)) return false;
  if (!Array.isArray(layers) || layers.length > LAYERS_MAX || !layers.every(isLayer)) return false;
  return unique(layers.map((layer: { id: string }) => layer.id));
}

function unique(ids: readonly string[]): boolean {
  return new Set(ids).size === ids.length;
}

/** Every rule of the native scene check. */
export function isStageScene(value: unknown): value is StageScene {
  if (!isLooseObject(value) || !hasExactKeys(value, ['sessionId', 'revision', 'islands'], ['focusedIslandId'])) return false;
  const { sessionId, revision, islands } = value;
  if (!isIdentifier(sessionId) || !isIdentifier(revision)) return false;
  if (!Array.isArray(islands) || islands.length > ISLANDS_MAX || !islands.every(isIsland)) return false;
  const typed = islands as StageScene['islands'];
  if (!unique(typed.map((island) => island.id)) || !unique(typed.map((island) => island.frameId))) return false;
  if (!Object.hasOwn(value, 'focusedIslandId')) return true;
  const focused = value.focusedIslandId;
  return isString(focused) && typed.some((island) => island.id === focused);
}

/** The limits a camera must keep. */
export interface CameraRange {
  readonly offset: number;
  readonly minScale: number;
  readonly maxScale: number;
}

// The stage's usual camera limits.
export const CAMERA_RANGE: CameraRange = Object.freeze({ offset: 32_768, minScale: 0.1, maxScale: 16 });
// Over the preview webview's backdrop (outside Pan mode) the camera follows the whole live page.
export const WEBVIEW_CAMERA_RANGE: CameraRange = Object.freeze({ offset: 8_388_608, minScale: 0.02, maxScale: 64 });

/** Exactly {x, y, scale}, within the range. */
export function isStageCamera(value: unknown, range: CameraRange = CAMERA_RANGE): value is StageCamera {
  if (!isLooseObject(value) || !hasExactKeys(value, ['x', 'y', 'scale'])) return false;
  const { x, y, scale } = value;
  if (!isNumber(x) || !isNumber(y) || !isNumber(scale)) return false;
  return Math.abs(x) <= range.offset && Math.abs(y) <= range.offset && scale >= range.minScale && scale <= range.maxScale;
}

/** The native hit query check: identifiers and a point in range. */
export function isStageHitQuery(value: unknown): value is StageHitQuery {
  return (
    isLooseObject(value) &&
    hasExactKeys(value, ['sessionId', 'revision', 'point']) &&
    isIdentifier(value.sessionId) &&
    isIdentifier(value.revision) &&
    isHostPoint(value.point)
  );
}

// ---- placement ----------------------------------------------------------------------------------

const PLACEMENT_OPTIONAL = [
  'catalogueGhost',
  'layerControls',
  'imageFrame',
  'backControl',
  'modeControls',
  'canvasContent',
  'canvasContentPacked',
  'shellSpacePan',
  'backdrop',
] as const;
// Control rectangles that come and go with the page's controls: null means none.
const NULLABLE_CONTROLS = ['catalogueGhost', 'layerControls', 'imageFrame', 'backControl'] as const;

const isChannel = (value: unknown): boolean => Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 255;
const isRgba = (value: unknown): boolean => Array.isArray(value) && value.length === 4 && value.every(isChannel);
const isPhase = (value: unknown): boolean => isNumber(value) && value >= 0 && value < DOT_GRID_PERIOD;

function isBackdrop(value: unknown): boolean {
  return (
    isLooseObject(value) &&
    hasExactKeys(value, ['paper', 'dot', 'phaseX', 'phaseY']) &&
    isRgba(value.paper) &&
    isRgba(value.dot) &&
    isPhase(value.phaseX) &&
    isPhase(value.phaseY)
  );
}

function isRegionShape(value: unknown): value is StageContentRegion {
  return isLooseObject(value) && hasExactKeys(value, ['bounds', 'interactive']) && isRectShape(value.bounds) && typeof value.interactive === 'boolean';
}

/**
 * The content regions of a placement that passes the native placement check, in order (listed or
 * unpacked); nothing when the placement is refused.
 */
export function placementRegions(value: unknown): StageContentRegion[] | undefined {
  if (!isLooseObject(value) || !hasExactKeys(value, ['bounds', 'occluders'], PLACEMENT_OPTIONAL)) return undefined;
  const { bounds, occluders } = value;
  if (!isHostRect(bounds)) return undefined;
  if (!Array.isArray(occluders) || occluders.length > OCCLUDERS_MAX || !occluders.every(isHostRect)) return undefined;
  for (const name of NULLABLE_CONTROLS) {
    if (Object.hasOwn(value, name) && value[name] !== null && !isInnerRect(value[name], bounds)) return undefined;
  }
  if (Object.hasOwn(value, 'modeControls') && !isInnerRect(value.modeControls, bounds)) return undefined;
  if (Object.hasOwn(value, 'shellSpacePan') && typeof value.shellSpacePan !== 'boolean') return undefined;
  if (Object.hasOwn(value, 'backdrop') && !isBackdrop(value.backdrop)) return undefined;
  const listed = Object.hasOwn(value, 'canvasContent');
  const packed = Object.hasOwn(value, 'canvasContentPacked');
  if (listed && packed) return undefined;
  if (listed) {
    const regions = value.canvasContent;
    if (!Array.isArray(regions) || regions.length > LISTED_REGIONS_MAX || !regions.every(isRegionShape)) return undefined;
    return regions.every((region) => isInnerRect(region.bounds, bounds)) ? regions : undefined;
  }
  if (packed) return unpackContentRegions(value.canvasContentPacked, bounds);
  return [];
}

/** The native placement check. */
export function isStagePlacement(value: unknown): value is StagePlacement {
  return placementRegions(value) !== undefined;
}

// ---- commits ------------------------------------------------------------------------------------

function isReorder(order: unknown): boolean {
  return Array.isArray(order) && order.length <= REORDER_IDS_MAX && order.every(isStageId) && unique(order);
}

/** The native rule of a layer change's kind, on the change alone. */
export function isIslandLayerChange(value: unknown): value is IslandLayerChange {
  if (!isLooseObject(value)) return false;
  const v = value;
  switch (v.kind) {
    case 'add':
      return hasExactKeys(v, ['kind', 'groupId', 'groupType']) && isGroupId(v.groupId) && isLayerKind(v.groupType);
    case 'draw':
      return hasExactKeys(v, ['kind', 'groupId', 'drawing', 'create']) && isGroupId(v.groupId) && isIslandDrawing(v.drawing) && typeof v.create === 'boolean';
    case 'move-drawing':
      return (
        hasExactKeys(v, ['kind', 'groupId', 'drawingId', 'destination']) &&
        isGroupId(v.groupId) &&
        isStageId(v.drawingId) &&
        isStageId(v.destination) &&
        v.destination !== v.groupId
      );
    case 'remove-drawing':
      return hasExactKeys(v, ['kind', 'groupId', 'drawingId']) && isGroupId(v.groupId) && isStageId(v.drawingId);
    case 'edit-text':
      return hasExactKeys(v, ['kind', 'groupId', 'drawingId', 'text']) && isGroupId(v.groupId) && isStageId(v.drawingId) && validText(v.text);
    case 'transform-drawing':
      return hasExactKeys(v, ['kind', 'groupId', 'drawing']) && isGroupId(v.groupId) && isIslandDrawing(v.drawing);
    case 'reorder':
      return hasExactKeys(v, ['kind', 'order']) && isReorder(v.order);
    default:
      return false;
  }
}

/** The native commit check: identifiers, then the change's own rule. */
export function isStageCommit(value: unknown): value is StageCommit {
  return (
    isLooseObject(value) &&
    hasExactKeys(value, ['sessionId', 'revision', 'islandId', 'change']) &&
    isIdentifier(value.sessionId) &&
    isIdentifier(value.revision) &&
    isIdentifier(value.islandId) &&
    isIslandLayerChange(value.change)
  );
}
