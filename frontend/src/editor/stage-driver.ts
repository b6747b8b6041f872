// The stage commands of one lease. They run strictly in order on one queue; of the scene, the
// camera, the tool, the draw target, the selection and the placement only the newest pending value
// is sent, and never one equal to the last sent. Every value is checked before it goes.
import { hasExactKeys, isIdentifier, isLooseObject } from '../checks/value';
import type { RawHost } from '../transport';
import { CAMERA_RANGE, isGroupId, isSelection, isStageCamera, isStageHitQuery, isStagePlacement, isStageScene, isStageTool, type CameraRange } from './checks';
import { STAGE_COMMANDS, postStage } from './commands';
import { LatestSlot, SerialQueue } from './queue';
import type { BoardVersion, SelectedDrawing, StageCamera, StageHitQuery, StagePlacement, StageScene, StageTool } from './types';

export const DROP_CHANGED = 'The drawing stage changed. Drop the element again.';

/** What the stage draws into: an island's objects group, or the island with no group yet. */
export interface DrawTarget {
  islandId: string;
  groupId: string | null;
}

export type HitResult =
  | { kind: 'island'; sessionId: string; revision: string; islandId: string }
  | { kind: 'outside' | 'empty'; sessionId: string; revision: string };

export interface CommitResolution extends BoardVersion {
  accepted: boolean;
}

/** Thrown when the editor hands the stage a value that the native side would refuse. */
export class StageValueError extends TypeError {
  constructor(what: string) {
    super(`The native stage refuses this ${what}.`);
  }
}

/** A hit result that answers the query: exactly its members, with the query's session and revision. */
export function checkHitResult(answer: unknown, query: StageHitQuery): HitResult | undefined {
  if (!isLooseObject(answer) || answer.sessionId !== query.sessionId || answer.revision !== query.revision) return undefined;
  if (answer.kind === 'island') {
    return hasExactKeys(answer, ['kind', 'sessionId', 'revision', 'islandId']) && isIdentifier(answer.islandId) ? (answer as HitResult) : undefined;
  }
  if (answer.kind === 'outside' || answer.kind === 'empty') {
    return hasExactKeys(answer, ['kind', 'sessionId', 'revision']) ? (answer as HitResult) : undefined;
  }
  return undefined;
}

function isDrawTarget(value: unknown): value is DrawTarget {
  return isLooseObject(value) && hasExactKeys(value, ['islandId', 'groupId']) && isIdentifier(value.islandId) && (value.groupId === null || isGroupId(value.groupId));
}

export interface StageDriverOptions {
  /** The camera limits of the lease (wider when the stage draws over the preview webview). */
  cameraRange?: CameraRange;
}

export class StageDriver {
  readonly #host: RawHost;
  readonly #cameraRange: CameraRange;
  readonly #queue = new SerialQueue();
  readonly #scene: LatestSlot<StageScene>;
  readonly #camera: LatestSlot<StageCamera>;
  readonly #tool: LatestSlot<StageTool>;
  readonly #drawTarget: LatestSlot<DrawTarget | null>;
  readonly #select: LatestSlot<SelectedDrawing | null>;
  readonly #place: LatestSlot<StagePlacement | null>;
  #lastScene: StageScene | undefined;

  constructor(host: RawHost, options: StageDriverOptions = {}) {
    this.#host = host;
    this.#cameraRange = options.cameraRange ?? CAMERA_RANGE;
    const slot = <T>(channel: string): LatestSlot<T> => new LatestSlot<T>(this.#queue, (value) => postStage(host, channel, value));
    this.#scene = slot(STAGE_COMMANDS.scene);
    this.#camera = slot(STAGE_COMMANDS.camera);
    this.#tool = slot(STAGE_COMMANDS.tool);
    this.#drawTarget = slot(STAGE_COMMANDS.drawTarget);
    this.#select = slot(STAGE_COMMANDS.select);
    this.#place = slot(STAGE_COMMANDS.place);
  }

  /** The last scene the editor gave, as it gave it. */
  get scene(): StageScene | undefined {
    return this.#lastScene;
  }

  /**
   * Sends the board's scene. Its focus always names an island, also over the webview (the island that
   * holds the focused frame): the stage checks the focus against the scene's island ids.
   */
  async setScene(scene: StageScene): Promise<void> {
    if (!isStageScene(scene)) throw new StageValueError('scene');
    this.#lastScene = scene;
    await this.#scene.offer(scene);
  }

  async setCamera(camera: StageCamera): Promise<void> {
    if (!isStageCamera(camera, this.#cameraRange)) throw new StageValueError('camera');
    await this.#camera.offer(camera);
  }

  /** The text tool is the page's own: the stage never draws texts. */
  async setTool(tool: StageTool): Promise<void> {
    if (!isStageTool(tool) || tool === 'text') throw new StageValueError('tool');
    await this.#tool.offer(tool);
  }

  async setDrawTarget(target: DrawTarget | null): Promise<void> {
    if (target !== null && !isDrawTarget(target)) throw new StageValueError('draw target');
    await this.#drawTarget.offer(target);
  }

  /**
   * Sends the selection, naming its island by the island's frame id in the last scene; a selection
   * of an island the stage does not show selects nothing there.
   */
  async setSelection(selection: SelectedDrawing | null): Promise<void> {
    let sent: SelectedDrawing | null = null;
    if (selection !== null) {
      if (!isSelection(selection)) throw new StageValueError('selection');
      const island = this.#lastScene?.islands.find((candidate) => candidate.id === selection.islandId);
      if (island) sent = { islandId: island.frameId, groupId: selection.groupId, drawingId: selection.drawingId };
    }
    await this.#select.offer(sent);
  }

  /** Sends the placement; one that fails the placement check is sent as null, which hides the stage. */
  async setPlacement(placement: StagePlacement | null): Promise<void> {
    await this.#place.offer(placement !== null && isStagePlacement(placement) ? placement : null);
  }

  /** Asks the stage which island a drop point hits; a stale or malformed answer throws. */
  async dropHit(query: StageHitQuery): Promise<HitResult> {
    if (!isStageHitQuery(query)) throw new Error(DROP_CHANGED);
    const answer = await this.#queue.run(() => postStage(this.#host, STAGE_COMMANDS.dropHit, query));
    const result = checkHitResult(answer, query);
    if (!result) throw new Error(DROP_CHANGED);
    return result;
  }

  async resolveCommit(resolution: CommitResolution): Promise<void> {
    const { sessionId, revision, accepted } = resolution;
    if (!isIdentifier(sessionId) || !isIdentifier(revision) || typeof accepted !== 'boolean') throw new StageValueError('resolution');
    await this.#queue.run(() => postStage(this.#host, STAGE_COMMANDS.resolveCommit, { sessionId, revision, accepted }));
  }

  /** Hides the stage: "stage:place" with null, after everything queued before. */
  async hide(): Promise<void> {
    this.#place.forget();
    await this.#place.offer(null);
  }
}
