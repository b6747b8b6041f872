// The stage's events as the editor hears them on the raw connection: each detail and payload is
// checked before anything uses it, and one that fails is dropped without a reply.
import { hasExactKeys, isIdentifier, isLooseObject } from '../checks/value';
import type { RawHost } from '../transport';
import { CAMERA_RANGE, isGroupId, isSelection, isStageCamera, isStageCommit, isStageId, type CameraRange } from './checks';
import { STAGE_EVENTS, stageEventOf } from './commands';
import { isHostPoint } from './geometry';
import type { HostPoint, SelectedDrawing, StageCamera, StageCommit } from './types';

// Longest pasted text the stage hands over, in UTF-16 code units.
export const PASTE_TEXT_MAX = 262_144;
// Longest issue text once trimmed.
export const ISSUE_TEXT_MAX = 200;

/** Where a drawing was released over the shell, or where its context menu was asked for. */
export interface DrawingAtPoint {
  sessionId: string;
  revision: string;
  point: HostPoint;
  islandId: string;
  groupId: string;
  drawingId: string;
}

export type ClipboardRequest =
  | { sessionId: string; revision: string; action: 'paste'; islandId: string; groupId: string | null; text: string }
  | { sessionId: string; revision: string; action: 'copy' | 'cut'; islandId: string; groupId: string; drawingId: string };

export type StageEvent =
  | { channel: 'stage:commit'; value: StageCommit }
  | { channel: 'stage:drawing-released'; value: DrawingAtPoint }
  | { channel: 'stage:selection-changed'; value: { sessionId: string; revision: string; selection: SelectedDrawing | null } }
  | { channel: 'stage:history'; value: { sessionId: string; revision: string; direction: 'undo' | 'redo' } }
  | { channel: 'stage:clipboard'; value: ClipboardRequest }
  | { channel: 'stage:drawing-context'; value: DrawingAtPoint }
  | { channel: 'stage:issue'; value: string }
  | { channel: 'stage:camera-changed'; value: StageCamera }
  | { channel: 'stage:hand-retired'; value: { id: string } };

type Payload = Record<string, unknown>;

const isVersioned = (value: Payload): boolean => isIdentifier(value.sessionId) && isIdentifier(value.revision);

function isDrawingAtPoint(value: unknown): value is DrawingAtPoint {
  return (
    isLooseObject(value) &&
    hasExactKeys(value, ['sessionId', 'revision', 'point', 'islandId', 'groupId', 'drawingId']) &&
    isVersioned(value) &&
    isHostPoint(value.point) &&
    isIdentifier(value.islandId) &&
    isGroupId(value.groupId) &&
    isStageId(value.drawingId)
  );
}

function isClipboard(value: unknown): value is ClipboardRequest {
  if (!isLooseObject(value) || !isVersioned(value) || !isIdentifier(value.islandId)) return false;
  if (value.action === 'paste') {
    const { groupId, text } = value;
    return (
      hasExactKeys(value, ['sessionId', 'revision', 'action', 'islandId', 'groupId', 'text']) &&
      (groupId === null || isGroupId(groupId)) &&
      typeof text === 'string' &&
      text.length >= 1 &&
      text.length <= PASTE_TEXT_MAX
    );
  }
  return (
    (value.action === 'copy' || value.action === 'cut') &&
    hasExactKeys(value, ['sessionId', 'revision', 'action', 'islandId', 'groupId', 'drawingId']) &&
    isGroupId(value.groupId) &&
    isStageId(value.drawingId)
  );
}

/** The issue text, trimmed, when it holds 1 to 200 characters. */
function issueText(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const text = value.trim();
  return text.length >= 1 && text.length <= ISSUE_TEXT_MAX ? text : undefined;
}

/**
 * The stage event in a host event's detail, checked; nothing for any other detail. The camera is
 * held to `cameraRange`, the limits of the stage mode in use.
 */
export function readStageEvent(detail: unknown, cameraRange: CameraRange = CAMERA_RANGE): StageEvent | undefined {
  const event = stageEventOf(detail);
  if (!event) return undefined;
  const { channel, value } = event;
  const payload = isLooseObject(value) ? value : undefined;
  switch (channel) {
    case STAGE_EVENTS.commit:
      return isStageCommit(value) ? { channel, value } : undefined;
    case STAGE_EVENTS.drawingReleased:
    case STAGE_EVENTS.drawingContext:
      return isDrawingAtPoint(value) ? { channel, value } : undefined;
    case STAGE_EVENTS.selectionChanged:
      if (!payload || !hasExactKeys(payload, ['sessionId', 'revision', 'selection']) || !isVersioned(payload)) return undefined;
      if (payload.selection !== null && !isSelection(payload.selection)) return undefined;
      return { channel, value: payload as { sessionId: string; revision: string; selection: SelectedDrawing | null } };
    case STAGE_EVENTS.history:
      if (!payload || !hasExactKeys(payload, ['sessionId', 'revision', 'direction']) || !isVersioned(payload)) return undefined;
      if (payload.direction !== 'undo' && payload.direction !== 'redo') return undefined;
      return { channel, value: payload as { sessionId: string; revision: string; direction: 'undo' | 'redo' } };
    case STAGE_EVENTS.clipboard:
      return isClipboard(value) ? { channel, value } : undefined;
    case STAGE_EVENTS.issue: {
      const text = issueText(value);
      return text === undefined ? undefined : { channel, value: text };
    }
    case STAGE_EVENTS.cameraChanged:
      return isStageCamera(value, cameraRange) ? { channel, value } : undefined;
    case STAGE_EVENTS.handRetired:
      if (!payload || !hasExactKeys(payload, ['id']) || typeof payload.id !== 'string') return undefined;
      return { channel, value: { id: payload.id } };
    default:
      return undefined;
  }
}

/** Hears the stage's events; a detail that fails its check never reaches the listener. */
export function onStageEvent(host: RawHost, listener: (event: StageEvent) => void, cameraRange: () => CameraRange = () => CAMERA_RANGE): () => void {
  return host.onEvent((detail) => {
    const event = readStageEvent(detail, cameraRange());
    if (event) listener(event);
  });
}
