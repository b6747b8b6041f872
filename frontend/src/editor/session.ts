// Opening the native drawing stage for an island and driving it while its frame lease is open. Leases
// queue behind each other; within one, stage commands run in order on the driver's queue, commits
// are settled one at a time, and every failure falls back to the web drawing surface.
import type { RawHost } from '../transport';
import { isStagePlacement } from './checks';
import { STAGE_COMMANDS, postFrame, postStage, FRAME_COMMANDS } from './commands';
import { DRAWING_NOT_MEASURED, PAN_NOT_MEASURED, playDraft, type BootstrapRecord, type PanRecord } from './direct-calls';
import { NativeStageNotice } from './diagnostics';
import { onStageEvent, type ClipboardRequest, type DrawingAtPoint, type StageEvent } from './events';
import {
  DESKTOP_VIEWPORT_WIDTH,
  FrameLease,
  InspectionTimeout,
  MOBILE_VIEWPORT_WIDTH,
  checkInspection,
  matchIslands,
  pollInspection,
  startCamera,
  systemLeaseClock,
  type Inspection,
  type IslandSection,
  type LeaseClock,
} from './frame';
import { isInside } from './geometry';
import { SerialQueue } from './queue';
import { StageDriver, type DrawTarget, type HitResult } from './stage-driver';
import type { BoardVersion, HostPoint, HostRect, SelectedDrawing, StageCamera, StageCommit, StageHitQuery, StagePlacement, StageScene, StageTool } from './types';

export const PAN_FAILURES = Object.freeze({
  noCanvas: 'Wait for the focused HTML canvas before using native Pan.',
  noBounds: 'The live Astro page has not provided its current Pan bounds.',
  changed: 'The Astro island changed before Pan could start.',
  notMeasured: PAN_NOT_MEASURED,
});

export const DRAWING_FAILURES = Object.freeze({
  noIsland: 'Reopen the current source island.',
  notStatic: 'Open a static Astro page before using the drawing stage.',
  noBounds: 'The live Astro page has not provided its current drawing bounds.',
  noFrame: 'Reopen the current island to display its focused drawing frame.',
  changed: 'The Astro island changed before drawing could start.',
  notMeasured: DRAWING_NOT_MEASURED,
});

export const HAND_RETIRED = 'The live Astro page reloaded. Choose Select, then Pan to reopen it.';
export const CLIPBOARD_REFUSED = 'Choose an editable Objects layer and try the clipboard action again.';
export const CLIPBOARD_FAILED = 'Try the clipboard action again on the current drawing.';

/** What the stage needs to know of the board at the moment it asks. */
export interface StageBoardState {
  version: BoardVersion;
  /** No edit of the board is under way. */
  idle: boolean;
  editable: boolean;
  focusedIslandId: string | undefined;
  /** The objects group that drawings go into, or null when there is none yet. */
  drawingGroupId: string | null;
  tool: StageTool;
  selection: SelectedDrawing | null;
}

/** The editor's board as the stage reaches it: its state and the reactions to the stage's events. */
export interface StageBoard {
  state(): StageBoardState;
  applyCommit(commit: StageCommit): void | Promise<void>;
  /** Moves a drawing released over the shell out of the stage. */
  releaseDrawing(release: DrawingAtPoint): void | Promise<void>;
  select(selection: SelectedDrawing | null): void | Promise<void>;
  history(direction: 'undo' | 'redo'): void;
  /** Hands a clipboard action to the board's clipboard (copy and cut write the system clipboard). */
  clipboard(request: ClipboardRequest): void | Promise<void>;
  openDrawingMenu(point: HostPoint, drawing: SelectedDrawing): void;
  /** The stage moved its camera: the editor adopts it and places the stage again. */
  cameraChanged(camera: StageCamera): void;
  showIssue(text: string): void;
  endPan(): void;
}

export interface OpenStageRequest {
  mode: 'draw' | 'pan';
  /** The mobile viewport (390 pixels wide) rather than the desktop one (1200). */
  mobile: boolean;
  projectId: string;
  pageId: string;
  draftId: string;
  /** Drawing needs a static page. */
  staticPage: boolean;
  /** The island has to be bootstrapped by the draft Play before it can be drawn on. */
  bootstrap: boolean;
  /** The board's island sections in order, each with its object layers. */
  sections: readonly IslandSection[];
  /** Width of the canvas area the stage may use. */
  availableWidth: number;
  /** The board's own camera, when it gives an anchor to align with. */
  anchorCamera?: StageCamera;
  /** Makes sure the page plays in the preview (when no draft Play is called). */
  ensurePlaying(): Promise<void>;
  board: StageBoard;
  /** Told, with the error, when opening or driving the stage failed and the web drawing surface stays. */
  onFallback?(error: unknown): void;
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));
const sameVersion = (a: BoardVersion, b: BoardVersion): boolean => a.sessionId === b.sessionId && a.revision === b.revision;

/** An open stage over one frame lease. */
export class StageSession {
  readonly lease: FrameLease;
  readonly driver: StageDriver;
  /** The frame id of each matched island section. */
  readonly frames: ReadonlyMap<string, string>;
  readonly inspection: Inspection;
  readonly closed: Promise<void>;
  readonly #board: StageBoard;
  readonly #commits = new SerialQueue();
  readonly #stopEvents: () => void;
  readonly #onFailure: (error: unknown) => void;
  #camera: StageCamera;
  #bounds: HostRect | undefined;
  #closing: Promise<void> | undefined;
  #failed = false;

  constructor(
    host: RawHost,
    lease: FrameLease,
    init: { frames: ReadonlyMap<string, string>; inspection: Inspection; camera: StageCamera; board: StageBoard; onFailure: (error: unknown) => void },
  ) {
    this.lease = lease;
    this.frames = init.frames;
    this.inspection = init.inspection;
    this.#camera = init.camera;
    this.#board = init.board;
    this.#onFailure = init.onFailure;
    this.driver = new StageDriver(host, { cameraRange: lease.cameraRange });
    this.closed = lease.ended;
    this.#stopEvents = onStageEvent(host, (event) => this.#hear(event), () => lease.cameraRange);
    void this.#drive(() => this.driver.setCamera(init.camera));
  }

  get camera(): StageCamera {
    return this.#camera;
  }

  setScene(scene: StageScene): Promise<void> {
    return this.#drive(() => this.driver.setScene(scene));
  }

  setTool(tool: StageTool): Promise<void> {
    return this.#drive(() => this.driver.setTool(tool));
  }

  setDrawTarget(target: DrawTarget | null): Promise<void> {
    return this.#drive(() => this.driver.setDrawTarget(target));
  }

  setSelection(selection: SelectedDrawing | null): Promise<void> {
    return this.#drive(() => this.driver.setSelection(selection));
  }

  /** Places the stage (null hides it) and poses the frame under it with the current camera. */
  place(placement: StagePlacement | null): Promise<void> {
    if (this.#closing) return Promise.resolve();
    this.#bounds = placement !== null && isStagePlacement(placement) ? placement.bounds : undefined;
    void this.#drive(() => this.#pose());
    return this.#drive(() => this.driver.setPlacement(placement));
  }

  /** Tests a drop point against the stage's islands; a changed stage throws its sentence. */
  dropHit(query: StageHitQuery): Promise<HitResult> {
    return this.driver.dropHit(query);
  }

  /** Hides the stage ("stage:place" with null), then ends the frame lease. */
  close(): Promise<void> {
    this.#closing ??= (async () => {
      this.#stopEvents();
      await this.driver.hide().catch(() => undefined);
      await this.lease.end();
    })();
    return this.#closing;
  }

  async #pose(): Promise<void> {
    await this.lease.place(this.#bounds ? { bounds: this.#bounds, camera: this.#camera } : null);
  }

  /** Runs one step of driving the stage unless it is closing; a failure gives the stage up. */
  async #drive(step: () => unknown): Promise<void> {
    if (this.#closing) return;
    try {
      await step();
    } catch (error) {
      this.#fail(error);
    }
  }

  #fail(error: unknown): void {
    if (this.#failed) return;
    this.#failed = true;
    void this.close();
    this.#onFailure(error);
  }

  #hear(event: StageEvent): void {
    const board = this.#board;
    switch (event.channel) {
      case 'stage:commit':
        void this.#drive(() => this.#settle(event.value, () => board.applyCommit(event.value)));
        return;
      case 'stage:drawing-released':
        void this.#drive(() => this.#settle(event.value, () => board.releaseDrawing(event.value)));
        return;
      case 'stage:selection-changed':
        if (event.value.sessionId === this.driver.scene?.sessionId) void this.#drive(() => board.select(event.value.selection));
        return;
      case 'stage:history':
        board.history(event.value.direction);
        return;
      case 'stage:clipboard':
        void this.#clipboard(event.value);
        return;
      case 'stage:drawing-context':
        void this.#drive(() => this.#context(event.value));
        return;
      case 'stage:issue':
        board.showIssue(event.value);
        return;
      case 'stage:camera-changed':
        this.#camera = event.value;
        void this.#drive(() => this.#pose());
        board.cameraChanged(event.value);
        return;
      case 'stage:hand-retired':
        if (!this.lease.pan || event.value.id !== this.lease.id) return;
        board.showIssue(HAND_RETIRED);
        board.endPan();
        void this.close();
        return;
    }
  }

  /**
   * Applies a proposal from the stage, one at a time, then answers it: accepted when the board's
   * revision moved; refused only while the board still has the proposal's session and revision
   * (otherwise the board has moved on and its next scene answers the stage).
   */
  #settle(proposal: BoardVersion, apply: () => void | Promise<void>): Promise<void> {
    return this.#commits.run(async () => {
      const before = { ...this.#board.state().version };
      try {
        await apply();
      } finally {
        const after = this.#board.state().version;
        const version = { sessionId: proposal.sessionId, revision: proposal.revision };
        if (after.revision !== before.revision) await this.driver.resolveCommit({ ...version, accepted: true });
        else if (sameVersion(after, version)) await this.driver.resolveCommit({ ...version, accepted: false });
      }
    });
  }

  async #clipboard(request: ClipboardRequest): Promise<void> {
    const board = this.#board;
    const state = board.state();
    const selected = (): boolean =>
      request.action === 'paste' ||
      (state.selection !== null &&
        state.selection.islandId === request.islandId &&
        state.selection.groupId === request.groupId &&
        state.selection.drawingId === request.drawingId);
    const allowed =
      state.idle &&
      state.editable &&
      sameVersion(state.version, request) &&
      state.focusedIslandId === request.islandId &&
      state.drawingGroupId === request.groupId &&
      state.tool === 'select' &&
      selected();
    if (!allowed) {
      board.showIssue(CLIPBOARD_REFUSED);
      return;
    }
    try {
      await board.clipboard(request);
    } catch (error) {
      const text = error instanceof Error && error.message !== '' ? error.message : CLIPBOARD_FAILED;
      board.showIssue(text);
    }
  }

  async #context(value: DrawingAtPoint): Promise<void> {
    const board = this.#board;
    const state = board.state();
    const version = { ...state.version };
    const bounds = this.#bounds;
    const point = { x: value.point.x, y: value.point.y, width: 0, height: 0 };
    if (!bounds || !isInside(point, bounds) || state.focusedIslandId !== value.islandId || state.tool !== 'select') return;
    const drawing = { islandId: value.islandId, groupId: value.groupId, drawingId: value.drawingId };
    await board.select(drawing);
    // The menu opens only over the same board and stage as the click.
    if (JSON.stringify(this.#bounds) === JSON.stringify(bounds) && sameVersion(board.state().version, version)) board.openDrawingMenu(value.point, drawing);
  }
}

/**
 * Opens drawing stages, one lease at a time: a request waits until the previous lease has ended.
 * A failure keeps the web drawing surface and tells the user once (drawing) or in its own words
 * (Pan).
 */
export class StageController {
  readonly #host: RawHost | undefined;
  readonly #clock: LeaseClock;
  readonly #newId: () => string;
  readonly #notice: NativeStageNotice;
  readonly #leases = new SerialQueue();

  constructor(options: { host: RawHost | undefined; notice: NativeStageNotice; clock?: LeaseClock; newId?: () => string }) {
    this.#host = options.host;
    this.#notice = options.notice;
    this.#clock = options.clock ?? systemLeaseClock;
    this.#newId = options.newId ?? (() => crypto.randomUUID());
  }

  /** The open stage, or nothing when the web drawing surface stays (no stage, a mismatch, a failure). */
  open(request: OpenStageRequest): Promise<StageSession | undefined> {
    return new Promise((resolve) => {
      void this.#leases.run(async () => {
        const session = await this.#open(request).catch((error: unknown) => {
          this.#report(request, error);
          request.onFallback?.(error);
          return undefined;
        });
        resolve(session);
        if (session) await session.closed;
      });
    });
  }

  #report(request: OpenStageRequest, error: unknown): void {
    if (request.mode === 'pan') request.board.showIssue(messageOf(error));
    else this.#notice.report(request.projectId, request.board.state().version.sessionId);
  }

  async #open(request: OpenStageRequest): Promise<StageSession | undefined> {
    const host = this.#host;
    if (!host) return undefined;
    const pan = request.mode === 'pan';
    const failures = pan ? PAN_FAILURES : DRAWING_FAILURES;
    const board = request.board;
    if ((await postStage(host, STAGE_COMMANDS.ready)) !== true) return undefined;

    const islandId = board.state().focusedIslandId;
    if (islandId === undefined) throw new Error(pan ? PAN_FAILURES.noCanvas : DRAWING_FAILURES.noIsland);
    if (!pan && !request.staticPage) throw new Error(DRAWING_FAILURES.notStatic);

    const leaseId = this.#newId();
    const viewportWidth = request.mobile ? MOBILE_VIEWPORT_WIDTH : DESKTOP_VIEWPORT_WIDTH;
    const begun = await postFrame(host, FRAME_COMMANDS.stageBegin, pan ? [leaseId, viewportWidth, 'hand'] : [leaseId, viewportWidth]);
    const lease = new FrameLease(host, leaseId, { overWebview: begun === 'webview', pan });
    try {
      const version = board.state().version;
      let record: PanRecord | BootstrapRecord | undefined;
      if (pan || request.bootstrap) {
        record = await playDraft(host, { pageId: request.pageId, draftId: request.draftId, board: version, leaseId, islandId, pan, overWebview: lease.overWebview });
      } else {
        await request.ensurePlaying();
      }

      let answer: unknown;
      try {
        answer = await pollInspection(lease, this.#clock);
      } catch (error) {
        throw error instanceof InspectionTimeout ? new Error(failures.noBounds) : error;
      }
      const inspection = checkInspection(answer, { viewportWidth, pan, ...(record ? { record } : {}) });
      if (!inspection || !sameVersion(board.state().version, version)) throw new Error(failures.changed);

      const frames = new Map<string, string>();
      let islandTop = 0;
      if (!pan) {
        const matches = matchIslands(request.sections, inspection.islands);
        if (!matches) {
          await lease.end();
          return undefined;
        }
        const focused = matches.get(islandId);
        if (!focused) throw new Error(DRAWING_FAILURES.noFrame);
        islandTop = focused.island.bounds.y;
        for (const [sectionId, match] of matches) frames.set(sectionId, match.frameId);
        await lease.objects(request.sections.flatMap((section) => (frames.has(section.id) ? section.groupIds : [])));
      }

      const camera = request.anchorCamera ?? startCamera(request.availableWidth, viewportWidth, islandTop);
      return new StageSession(host, lease, {
        frames,
        inspection,
        camera,
        board,
        onFailure: (error) => {
          this.#report(request, error);
          request.onFallback?.(error);
        },
      });
    } catch (error) {
      await lease.end();
      throw error;
    }
  }
}
