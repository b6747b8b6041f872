// The live preview frame leased to the drawing stage: its lease with the pose queue, the measuring
// of the page, the matching of measured islands to the board's sections, the start camera, and the
// cut-out that keeps diagnostic toasts visible over the frame.
import { hasExactKeys, isIdentifier, isLooseObject } from '../checks/value';
import type { RawHost } from '../transport';
import { CAMERA_RANGE, ISLANDS_MAX, WEBVIEW_CAMERA_RANGE, isStageCamera, isStageId, type CameraRange } from './checks';
import { FRAME_COMMANDS, isFrameDocumentReady, postFrame } from './commands';
import type { BootstrapRecord, PanRecord } from './direct-calls';
import { isHostRect, isNonEmptyRect } from './geometry';
import { LatestSlot, SerialQueue } from './queue';
import type { HostRect, StageCamera } from './types';

export const MOBILE_VIEWPORT_WIDTH = 390;
export const DESKTOP_VIEWPORT_WIDTH = 1_200;
// The measured page's viewport height and the range of its document height.
export const VIEWPORT_HEIGHT = 880;
export const DOCUMENT_HEIGHT_MAX = 32_000;
// Group ids of one measured island.
const MEASURED_GROUPS_MAX = 32;
// The page is measured every 80 ms until it answers, for at most 5 s.
export const INSPECT_INTERVAL_MS = 80;
export const INSPECT_TIMEOUT_MS = 5_000;
// The start camera leaves 16 pixels of margin on every side.
const START_MARGIN = 16;

export const CANVAS_NOT_READY = 'The live Astro page changed before its canvas was ready.';

/** Time as the lease sees it: injected, so tests never sleep. */
export interface LeaseClock {
  now(): number;
  wait(ms: number): Promise<void>;
}

export const systemLeaseClock: LeaseClock = {
  now: () => Date.now(),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/** Where the stage lies over the frame and how it looks at it. */
export interface StagePose {
  bounds: HostRect;
  camera: StageCamera;
}

/** One lease of the preview frame. Its frame commands run one at a time; only the newest pose waits. */
export class FrameLease {
  readonly id: string;
  readonly overWebview: boolean;
  readonly pan: boolean;
  readonly ended: Promise<void>;
  readonly #host: RawHost;
  readonly #queue = new SerialQueue();
  readonly #poses: LatestSlot<StagePose | null>;
  #ending: Promise<void> | undefined;
  #markEnded!: () => void;

  constructor(host: RawHost, id: string, options: { overWebview: boolean; pan: boolean }) {
    this.#host = host;
    this.id = id;
    this.overWebview = options.overWebview;
    this.pan = options.pan;
    this.#poses = new LatestSlot(this.#queue, (pose) => postFrame(host, FRAME_COMMANDS.stagePlace, [id, pose]));
    this.ended = new Promise((resolve) => (this.#markEnded = resolve));
  }

  /** The camera limits of this lease's stage: wider over the webview's backdrop outside Pan mode. */
  get cameraRange(): CameraRange {
    return this.overWebview && !this.pan ? WEBVIEW_CAMERA_RANGE : CAMERA_RANGE;
  }

  get isEnded(): boolean {
    return this.#ending !== undefined;
  }

  inspect(): Promise<unknown> {
    return this.#command(FRAME_COMMANDS.stageInspect, [this.id]);
  }

  /** Tells the frame which groups are object layers; anything but true means the page moved on. */
  async objects(groupIds: readonly string[]): Promise<void> {
    if ((await this.#command(FRAME_COMMANDS.stageObjects, [this.id, groupIds])) !== true) throw new Error(CANVAS_NOT_READY);
  }

  /**
   * Offers a pose (null hides the stage's frame); resolves true when the frame applied it, false when
   * it did not, and undefined when a newer pose overtook it or it equals the last one sent. A pose
   * outside the lease's limits is sent as null.
   */
  async place(pose: StagePose | null): Promise<boolean | undefined> {
    if (this.isEnded) return undefined;
    const checked = pose && isHostRect(pose.bounds) && isStageCamera(pose.camera, this.cameraRange) ? pose : null;
    const sent = await this.#poses.offer(checked);
    return sent === undefined ? undefined : sent.answer === true;
  }

  /** Ends the lease once, after every frame command queued before. */
  end(): Promise<void> {
    this.#ending ??= this.#queue
      .run(() => postFrame(this.#host, FRAME_COMMANDS.stageEnd, [this.id]))
      .then(
        () => undefined,
        () => undefined,
      )
      .finally(() => this.#markEnded());
    return this.#ending;
  }

  #command(channel: string, args: unknown[]): Promise<unknown> {
    return this.#queue.run(() => postFrame(this.#host, channel, args));
  }
}

/** One island as the frame measured it. */
export interface MeasuredIsland {
  groupIds: string[];
  bounds: HostRect;
}

export interface Inspection {
  viewport: { width: number; height: number };
  documentHeight: number;
  islands: MeasuredIsland[];
  hand?: PanRecord;
  bootstrap?: BootstrapRecord;
}

/** What an inspection must hold for the lease that asked. */
export interface InspectionExpectation {
  viewportWidth: number;
  pan: boolean;
  /** The record the draft Play gave, which the inspection must echo. */
  record?: PanRecord | BootstrapRecord;
}

function sameRecord(value: unknown, record: object | undefined): boolean {
  if (!record || !isLooseObject(value)) return false;
  const keys = Object.keys(record);
  return hasExactKeys(value, keys) && keys.every((key) => value[key] === (record as Record<string, unknown>)[key]);
}

function isMeasuredIsland(value: unknown): value is MeasuredIsland {
  if (!isLooseObject(value) || !hasExactKeys(value, ['groupIds', 'bounds']) || !isNonEmptyRect(value.bounds)) return false;
  const { groupIds } = value;
  return Array.isArray(groupIds) && groupIds.length >= 1 && groupIds.length <= MEASURED_GROUPS_MAX && groupIds.every(isStageId);
}

/** The inspection when its answer holds exactly what the lease asked for; nothing otherwise. */
export function checkInspection(answer: unknown, expected: InspectionExpectation): Inspection | undefined {
  if (!isLooseObject(answer)) return undefined;
  const extra = expected.pan ? ['hand'] : expected.record ? ['bootstrap'] : [];
  if (!hasExactKeys(answer, ['viewport', 'documentHeight', 'islands', ...extra])) return undefined;
  const { viewport, documentHeight, islands } = answer;
  if (!isLooseObject(viewport) || !hasExactKeys(viewport, ['width', 'height'])) return undefined;
  if (viewport.width !== expected.viewportWidth || viewport.height !== VIEWPORT_HEIGHT) return undefined;
  if (typeof documentHeight !== 'number' || !(documentHeight >= VIEWPORT_HEIGHT && documentHeight <= DOCUMENT_HEIGHT_MAX)) return undefined;
  if (!Array.isArray(islands) || islands.length > (expected.pan ? 0 : ISLANDS_MAX) || !islands.every(isMeasuredIsland)) return undefined;
  if (extra.length === 1 && !sameRecord(answer[extra[0]!], expected.record)) return undefined;
  return answer as unknown as Inspection;
}

/** Thrown when the frame did not answer the measuring in time. */
export class InspectionTimeout extends Error {}

/**
 * Asks the frame for its measurements every 80 ms until it answers, for at most 5 s. The first
 * answer that is not null is the frame's; the caller checks it.
 */
export async function pollInspection(lease: FrameLease, clock: LeaseClock): Promise<unknown> {
  const deadline = clock.now() + INSPECT_TIMEOUT_MS;
  for (;;) {
    const answer = await lease.inspect();
    if (answer !== null) return answer;
    if (clock.now() + INSPECT_INTERVAL_MS > deadline) throw new InspectionTimeout();
    await clock.wait(INSPECT_INTERVAL_MS);
  }
}

/** One island section of the board: its id and the ids of its object layers. */
export interface IslandSection {
  id: string;
  groupIds: readonly string[];
}

/** The frame id of a measured island: "island-" and its 1-based index. */
export const frameIdOf = (index: number): string => `island-${index + 1}`;

/**
 * Matches every section with object layers, in order, to a later measured island whose group ids
 * are exactly the section's sorted ids. Gives each matched section's frame id and measured island,
 * or nothing on a mismatch.
 */
export function matchIslands(sections: readonly IslandSection[], measured: readonly MeasuredIsland[]): Map<string, { frameId: string; island: MeasuredIsland }> | undefined {
  const matches = new Map<string, { frameId: string; island: MeasuredIsland }>();
  let next = 0;
  for (const section of sections) {
    if (section.groupIds.length === 0) continue;
    const wanted = JSON.stringify([...section.groupIds].sort());
    while (next < measured.length && JSON.stringify(measured[next]!.groupIds) !== wanted) next++;
    if (next === measured.length) return undefined;
    matches.set(section.id, { frameId: frameIdOf(next), island: measured[next]! });
    next++;
  }
  return matches;
}

/**
 * The camera the stage starts with: the viewport scaled to the available width less the margins
 * (never above 1 or below 0.1), centred, with the island's top 16 pixels below the stage's.
 */
export function startCamera(availableWidth: number, viewportWidth: number, islandTop: number): StageCamera {
  const scale = Math.min(1, Math.max(0.1, (availableWidth - 2 * START_MARGIN) / viewportWidth));
  return {
    x: Math.round((availableWidth - viewportWidth * scale) / 2),
    y: Math.round(START_MARGIN - islandTop * scale),
    scale,
  };
}

/**
 * The cut-out of a diagnostic toast from the live preview frame. The frame forgets it whenever its
 * document is replaced and says so; the cut-out is then sent again.
 */
export class DiagnosticCutout {
  readonly #host: RawHost;
  #current: [string, HostRect | null] | undefined;
  readonly #stop: () => void;

  constructor(host: RawHost) {
    this.#host = host;
    this.#stop = host.onEvent((detail) => {
      if (isFrameDocumentReady(detail) && this.#current) void this.#send(this.#current).catch(() => undefined);
    });
  }

  /** Cuts the toast's rectangle (or nothing, with null) out of the frame; true when it was applied. */
  async set(incidentId: string, rect: HostRect | null): Promise<boolean> {
    if (!isIdentifier(incidentId) || (rect !== null && !isHostRect(rect))) throw new TypeError('The diagnostic cut-out is invalid.');
    this.#current = [incidentId, rect === null ? null : { x: rect.x, y: rect.y, width: rect.width, height: rect.height }];
    return this.#send(this.#current);
  }

  dispose(): void {
    this.#stop();
  }

  async #send(args: [string, HostRect | null]): Promise<boolean> {
    return (await postFrame(this.#host, FRAME_COMMANDS.diagnosticCutout, args)) === true;
  }
}
