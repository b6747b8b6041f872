// The editor's page commands: posted on the raw connection (never through the manifest-checked
// APIs), because the stage and frame channels are not page channels of the manifest.
import { hasExactKeys, isLooseObject } from '../checks/value';
import { invokeRequest, sanitizeArgs, type HostRequest, type RawHost } from '../transport';

export const STAGE_COMMANDS = Object.freeze({
  ready: 'stage:ready',
  place: 'stage:place',
  scene: 'stage:scene',
  camera: 'stage:camera',
  select: 'stage:select',
  tool: 'stage:tool',
  drawTarget: 'stage:draw-target',
  dropHit: 'stage:drop-hit',
  resolveCommit: 'stage:resolve-commit',
});

export const STAGE_EVENTS = Object.freeze({
  commit: 'stage:commit',
  drawingReleased: 'stage:drawing-released',
  selectionChanged: 'stage:selection-changed',
  history: 'stage:history',
  clipboard: 'stage:clipboard',
  drawingContext: 'stage:drawing-context',
  issue: 'stage:issue',
  cameraChanged: 'stage:camera-changed',
  handRetired: 'stage:hand-retired',
});

export const FRAME_COMMANDS = Object.freeze({
  stageBegin: 'frame:stage-begin',
  stageInspect: 'frame:stage-inspect',
  stageObjects: 'frame:stage-objects',
  stagePlace: 'frame:stage-place',
  stageEnd: 'frame:stage-end',
  diagnosticCutout: 'frame:diagnostic-cutout',
});

export const FRAME_DOCUMENT_READY = 'frame:diagnostic-document-ready';

// The two calls the editor makes without a page API.
export const PLOTWEAVE_WALK = 'desktop:plotweave-walk';
export const SCHEMATIC_PLAY_DRAFT = 'composition:schematic-play-draft';

function post(host: RawHost, build: () => HostRequest): Promise<unknown> {
  let request: HostRequest;
  try {
    request = build();
  } catch (error) {
    return Promise.reject(error);
  }
  return host.send(request);
}

/** One stage command: its one argument, or none for "stage:ready". */
export function postStage(host: RawHost, channel: string, ...value: [] | [unknown]): Promise<unknown> {
  return post(host, () => ({ command: 'stage_invoke', channel, args: sanitizeArgs(value) }));
}

/** One frame command with its arguments. */
export function postFrame(host: RawHost, channel: string, args: readonly unknown[]): Promise<unknown> {
  return post(host, () => ({ command: 'frame_invoke', channel, args: sanitizeArgs(args) }));
}

/** One direct invoke of a service channel. */
export function postDirect(host: RawHost, channel: string, args: readonly unknown[]): Promise<unknown> {
  return post(host, () => invokeRequest('invoke', channel, sanitizeArgs(args)));
}

/** A host event's detail as the stage sends it: exactly {channel, args}, args holding exactly one value. */
export function stageEventOf(detail: unknown): { channel: string; value: unknown } | undefined {
  if (!isLooseObject(detail) || !hasExactKeys(detail, ['channel', 'args'])) return undefined;
  const { channel, args } = detail;
  if (typeof channel !== 'string' || !Array.isArray(args) || args.length !== 1) return undefined;
  return { channel, value: args[0] };
}

/** The frame's "document ready" event: exactly {channel, args} with no arguments. */
export function isFrameDocumentReady(detail: unknown): boolean {
  return (
    isLooseObject(detail) &&
    hasExactKeys(detail, ['channel', 'args']) &&
    detail.channel === FRAME_DOCUMENT_READY &&
    Array.isArray(detail.args) &&
    detail.args.length === 0
  );
}
