// Island layers: the drawing layers of an island, kept on the island's group node. Their drawings
// have the shape the drawing stage takes, with the limits a saved board allows.
import { hasOnly, isArrayOf, isColour, isDrawingText, isNumberIn, isObjectWith, isPlainObject } from './values';

const LAYER_MEMBERS = ['id', 'kind', 'name', 'level', 'drawings'];
const LAYER_ID = /^[A-Za-z0-9_-]{1,64}$/;
const LAYER_NAME = /^(Objects|Content) [1-9][0-9]?$/;
const NAME_OF_KIND: Readonly<Record<string, string>> = { objects: 'Objects', content: 'Content' };
const EXTENT = 32768;

export function isLayerId(value: unknown): value is string {
  return typeof value === 'string' && LAYER_ID.test(value);
}

function isCoordinate(value: unknown): value is number {
  return isNumberIn(value, -EXTENT, EXTENT);
}

function isPencilPoints(value: unknown): boolean {
  if (!isArrayOf(value, 2048, 2)) return false;
  if (!value.every((point) => isObjectWith(point, ['x', 'y']) && isCoordinate(point.x) && isCoordinate(point.y))) return false;
  const [first, ...rest] = value as { x: number; y: number }[];
  return rest.some((point) => point.x !== first!.x || point.y !== first!.y);
}

function isDrawing(value: unknown): boolean {
  if (!isPlainObject(value) || !isLayerId(value.id)) return false;
  if (Object.hasOwn(value, 'color') && (value.kind === 'text' || !isColour(value.color))) return false;
  switch (value.kind) {
    case 'pencil':
      return hasOnly(value, ['id', 'kind', 'points'], ['color']) && isPencilPoints(value.points);
    case 'text':
      return (
        hasOnly(value, ['id', 'kind', 'text', 'x', 'y'], ['fontSize']) &&
        isDrawingText(value.text) &&
        isCoordinate(value.x) &&
        isCoordinate(value.y) &&
        (!Object.hasOwn(value, 'fontSize') || isNumberIn(value.fontSize, 1, 1024))
      );
    case 'rectangle': {
      if (!hasOnly(value, ['id', 'kind', 'x', 'y', 'width', 'height'], ['color'])) return false;
      const { x, y, width, height } = value;
      return isCoordinate(x) && isCoordinate(y) && isCoordinate(width) && isCoordinate(height) && width > 0 && height > 0;
    }
    default:
      return false;
  }
}

export function isIslandLayer(value: unknown): boolean {
  if (!isObjectWith(value, LAYER_MEMBERS)) return false;
  const { id, kind, name, level, drawings } = value;
  if (!isLayerId(id) || id === 'content') return false;
  if (kind !== 'objects' && kind !== 'content') return false;
  const named = typeof name === 'string' ? LAYER_NAME.exec(name) : null;
  if (!named || named[1] !== NAME_OF_KIND[kind]) return false;
  if (!Number.isInteger(level) || Math.abs(level as number) >= 100_000) return false;
  if (!isArrayOf(drawings, kind === 'content' ? 0 : 128)) return false;
  const ids = new Set<unknown>();
  for (const drawing of drawings) {
    if (!isDrawing(drawing)) return false;
    const drawingId = (drawing as { id: string }).id;
    if (ids.has(drawingId)) return false;
    ids.add(drawingId);
  }
  return true;
}
