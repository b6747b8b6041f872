import { describe, expect, it, vi } from 'vitest';
import {
  CLIPBOARD_FAILED,
  CLIPBOARD_REFUSED,
  DROP_CHANGED,
  FrameLease,
  HAND_RETIRED,
  StageDriver,
  StageSession,
  StageValueError,
  WEBVIEW_CAMERA_RANGE,
  readStageEvent,
  type Inspection,
  type StageBoard,
  type StageCommit,
  type StageScene,
} from '../src/editor';
import { fakeBoard, fakeStage, type FakeStage } from './support/fake-stage';

const rect = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });
const island = (id: string, frameId: string) => ({ id, frameId, bounds: rect(0, 0, 100, 100), layers: [] });
const scene = (revision: string, more: Partial<StageScene> = {}): StageScene => ({
  sessionId: 'session-1',
  revision,
  islands: [island('hero', 'island-1'), island('footer', 'island-2')],
  ...more,
});
const placement = (x: number) => ({ bounds: rect(x, 64, 800, 600), occluders: [] });

describe('StageDriver', () => {
  const driver = (stage: FakeStage) => new StageDriver(stage.host);

  it('runs its commands strictly in order and sends only the newest pending value of each kind', async () => {
    const stage = fakeStage();
    stage.hold('stage:scene');
    const stageDriver = driver(stage);
    void stageDriver.setScene(scene('r1'));
    await stage.settle();
    void stageDriver.setTool('pencil');
    void stageDriver.setScene(scene('r2'));
    const last = stageDriver.setScene(scene('r3'));
    await stage.settle();
    // Nothing follows the scene in flight until it is answered.
    expect(stage.calls()).toEqual([['stage:scene', [scene('r1')]]]);
    stage.held[0]!.release();
    await stage.settle();
    stage.held[1]!.release();
    await last;
    expect(stage.calls()).toEqual([
      ['stage:scene', [scene('r1')]],
      ['stage:tool', ['pencil']],
      ['stage:scene', [scene('r3')]],
    ]);
    expect(stage.posted.every((request) => request.command === 'stage_invoke')).toBe(true);
  });

  it('does not send a value equal (as JSON) to the last one sent', async () => {
    const stage = fakeStage();
    const stageDriver = driver(stage);
    await stageDriver.setPlacement(placement(0));
    await stageDriver.setPlacement(placement(0));
    await stageDriver.setPlacement(placement(10));
    await stageDriver.setPlacement(placement(0));
    expect(stage.calls().map(([, args]) => (args[0] as { bounds: { x: number } }).bounds.x)).toEqual([0, 10, 0]);
  });

  it('sends a placement that fails its check as null, which hides the stage', async () => {
    const stage = fakeStage();
    await driver(stage).setPlacement({ ...placement(0), modeControls: rect(900, 70, 10, 10) });
    expect(stage.calls()).toEqual([['stage:place', [null]]]);
  });

  it('refuses values the native side would refuse, without posting them', async () => {
    const stage = fakeStage();
    const stageDriver = driver(stage);
    await expect(stageDriver.setTool('text')).rejects.toBeInstanceOf(StageValueError);
    await expect(stageDriver.setScene(scene('r1', { focusedIslandId: 'nowhere' }))).rejects.toBeInstanceOf(StageValueError);
    await expect(stageDriver.setCamera({ x: 0, y: 0, scale: 20 })).rejects.toBeInstanceOf(StageValueError);
    await expect(stageDriver.setDrawTarget({ islandId: 'hero', groupId: 'content' })).rejects.toBeInstanceOf(StageValueError);
    expect(stage.posted).toEqual([]);
  });

  it('over the webview keeps the focused island id in the scene and allows the wider camera', async () => {
    const stage = fakeStage();
    // Island ids and frame ids differ here: the focus names the island that holds the focused frame.
    const focused = scene('r1', { focusedIslandId: 'footer' });
    const stageDriver = new StageDriver(stage.host, { cameraRange: WEBVIEW_CAMERA_RANGE });
    await stageDriver.setScene(focused);
    await stageDriver.setCamera({ x: 100_000, y: 0, scale: 0.02 });
    expect(stage.calls()).toEqual([
      ['stage:scene', [focused]],
      ['stage:camera', [{ x: 100_000, y: 0, scale: 0.02 }]],
    ]);
    expect(stageDriver.scene).toEqual(focused);
  });

  it('names a selected island by its frame id, and selects nothing for an island off the stage', async () => {
    const stage = fakeStage();
    const stageDriver = driver(stage);
    await stageDriver.setScene(scene('r1'));
    await stageDriver.setSelection({ islandId: 'footer', groupId: 'objects-1', drawingId: 'd1' });
    await stageDriver.setSelection({ islandId: 'elsewhere', groupId: 'objects-1', drawingId: 'd1' });
    expect(stage.calls().slice(1)).toEqual([
      ['stage:select', [{ islandId: 'island-2', groupId: 'objects-1', drawingId: 'd1' }]],
      ['stage:select', [null]],
    ]);
  });

  describe('drop hits', () => {
    const query = { sessionId: 'session-1', revision: 'r1', point: { x: 5, y: 5 } };

    it.each([
      [{ kind: 'island', sessionId: 'session-1', revision: 'r1', islandId: 'hero' }, true],
      [{ kind: 'outside', sessionId: 'session-1', revision: 'r1' }, true],
      [{ kind: 'empty', sessionId: 'session-1', revision: 'r1' }, true],
      [{ kind: 'island', sessionId: 'session-1', revision: 'r2', islandId: 'hero' }, false],
      [{ kind: 'empty', sessionId: 'session-1', revision: 'r1', islandId: 'hero' }, false],
      [{ kind: 'island', sessionId: 'session-1', revision: 'r1' }, false],
      [{ kind: 'inside', sessionId: 'session-1', revision: 'r1' }, false],
      [null, false],
    ])('answer %j is taken: %s', async (answer, taken) => {
      const stage = fakeStage();
      stage.answer('stage:drop-hit', answer);
      const hit = driver(stage).dropHit(query);
      if (taken) await expect(hit).resolves.toEqual(answer);
      else await expect(hit).rejects.toThrow(DROP_CHANGED);
    });

    it('refuses a query outside the point range before posting it', async () => {
      const stage = fakeStage();
      await expect(driver(stage).dropHit({ ...query, point: { x: 32_768.5, y: 0 } })).rejects.toThrow(DROP_CHANGED);
      expect(stage.posted).toEqual([]);
    });
  });
});

describe('stage events', () => {
  const commit: StageCommit = {
    sessionId: 'session-1',
    revision: 'r1',
    islandId: 'hero',
    change: { kind: 'remove-drawing', groupId: 'objects-1', drawingId: 'd1' },
  };
  const release = { sessionId: 'session-1', revision: 'r1', point: { x: 1, y: 2 }, islandId: 'hero', groupId: 'objects-1', drawingId: 'd1' };
  const paste = { sessionId: 's', revision: 'r', action: 'paste', islandId: 'hero', groupId: null, text: 'x' };
  const copy = { sessionId: 's', revision: 'r', action: 'copy', islandId: 'hero', groupId: 'objects-1', drawingId: 'd1' };

  it.each([
    ['a commit', { channel: 'stage:commit', args: [commit] }, commit],
    ['args of two values', { channel: 'stage:commit', args: [commit, null] }, undefined],
    ['a third member in the detail', { channel: 'stage:commit', args: [commit], id: 1 }, undefined],
    ['a commit that fails its check', { channel: 'stage:commit', args: [{ ...commit, revision: '-r' }] }, undefined],
    ['a release', { channel: 'stage:drawing-released', args: [release] }, release],
    ['a release into "content"', { channel: 'stage:drawing-released', args: [{ ...release, groupId: 'content' }] }, undefined],
    ['a context request', { channel: 'stage:drawing-context', args: [release] }, release],
    ['a selection', { channel: 'stage:selection-changed', args: [{ sessionId: 's', revision: 'r', selection: null }] }, { sessionId: 's', revision: 'r', selection: null }],
    ['a selection without its drawing', { channel: 'stage:selection-changed', args: [{ sessionId: 's', revision: 'r', selection: { islandId: 'i', groupId: 'g' } }] }, undefined],
    ['an undo', { channel: 'stage:history', args: [{ sessionId: 's', revision: 'r', direction: 'undo' }] }, { sessionId: 's', revision: 'r', direction: 'undo' }],
    ['a history step sideways', { channel: 'stage:history', args: [{ sessionId: 's', revision: 'r', direction: 'back' }] }, undefined],
    ['a paste', { channel: 'stage:clipboard', args: [paste] }, paste],
    ['a paste of 262145 characters', { channel: 'stage:clipboard', args: [{ ...paste, text: 'x'.repeat(262_145) }] }, undefined],
    ['an empty paste', { channel: 'stage:clipboard', args: [{ ...paste, text: '' }] }, undefined],
    ['a copy', { channel: 'stage:clipboard', args: [copy] }, copy],
    ['a copy without a group', { channel: 'stage:clipboard', args: [{ ...copy, groupId: null }] }, undefined],
    ['a copy with a text', { channel: 'stage:clipboard', args: [{ ...copy, text: 'x' }] }, undefined],
    // Group ids are layer ids, so they follow the stage id rule, not the identifier rule.
    ['a paste into a group starting with "-"', { channel: 'stage:clipboard', args: [{ ...paste, groupId: '-g' }] }, { ...paste, groupId: '-g' }],
    ['a copy from a group starting with "_"', { channel: 'stage:clipboard', args: [{ ...copy, groupId: '_g' }] }, { ...copy, groupId: '_g' }],
    ['a paste into a group holding "."', { channel: 'stage:clipboard', args: [{ ...paste, groupId: 'a.b' }] }, undefined],
    ['a cut from "content"', { channel: 'stage:clipboard', args: [{ ...copy, action: 'cut', groupId: 'content' }] }, undefined],
    ['an issue, trimmed', { channel: 'stage:issue', args: ['  Try again.  '] }, 'Try again.'],
    ['an issue of blanks', { channel: 'stage:issue', args: ['   '] }, undefined],
    ['an issue of 201 characters', { channel: 'stage:issue', args: ['x'.repeat(201)] }, undefined],
    ['a camera', { channel: 'stage:camera-changed', args: [{ x: 1, y: 2, scale: 2 }] }, { x: 1, y: 2, scale: 2 }],
    ['a camera past the usual limits', { channel: 'stage:camera-changed', args: [{ x: 1, y: 2, scale: 20 }] }, undefined],
    ['a retired hand', { channel: 'stage:hand-retired', args: [{ id: 'lease-1' }] }, { id: 'lease-1' }],
    ['a retired hand with more', { channel: 'stage:hand-retired', args: [{ id: 'lease-1', at: 1 }] }, undefined],
    ['an unknown stage channel', { channel: 'stage:ready', args: [true] }, undefined],
  ])('%s', (_name, detail, value) => {
    const event = readStageEvent(detail);
    if (value === undefined) expect(event).toBeUndefined();
    else expect(event).toEqual({ channel: detail.channel, value });
  });

  it('holds the camera to the range of the stage in use', () => {
    const detail = { channel: 'stage:camera-changed', args: [{ x: 1, y: 2, scale: 20 }] };
    expect(readStageEvent(detail, WEBVIEW_CAMERA_RANGE)).toBeDefined();
  });
});

const inspection: Inspection = { viewport: { width: 1200, height: 880 }, documentHeight: 2000, islands: [] };
const camera = { x: 8, y: 16, scale: 0.5 };

function openSession(stage: FakeStage, board: StageBoard, options: { pan?: boolean } = {}) {
  const lease = new FrameLease(stage.host, 'lease-1', { overWebview: false, pan: options.pan ?? false });
  const onFailure = vi.fn();
  const session = new StageSession(stage.host, lease, { frames: new Map([['hero', 'island-1']]), inspection, camera, board, onFailure });
  return { session, onFailure };
}

const commitEvent = (revision: string) => ({
  channel: 'stage:commit',
  args: [{ sessionId: 'session-1', revision, islandId: 'hero', change: { kind: 'remove-drawing', groupId: 'objects-1', drawingId: 'd1' } }],
});
const resolutions = (stage: FakeStage) => stage.calls().filter(([channel]) => channel === 'stage:resolve-commit').map(([, args]) => args[0]);

describe('StageSession', () => {
  it('sends the camera once when it opens', async () => {
    const stage = fakeStage();
    openSession(stage, fakeBoard().board);
    await stage.settle();
    expect(stage.calls()).toEqual([['stage:camera', [camera]]]);
  });

  it('accepts a commit that moved the board, refuses one that left it on the same revision, and is silent otherwise', async () => {
    const stage = fakeStage();
    const { board, state } = fakeBoard();
    openSession(stage, board);
    board.applyCommit.mockImplementationOnce(() => void (state.version = { sessionId: 'session-1', revision: 'r2' }));
    stage.emit(commitEvent('r1'));
    await stage.settle();
    stage.emit(commitEvent('r2'));
    await stage.settle();
    // The board has moved to another revision meanwhile: its next scene answers the stage.
    stage.emit(commitEvent('r1'));
    await stage.settle();
    expect(board.applyCommit).toHaveBeenCalledTimes(3);
    expect(resolutions(stage)).toEqual([
      { sessionId: 'session-1', revision: 'r1', accepted: true },
      { sessionId: 'session-1', revision: 'r2', accepted: false },
    ]);
  });

  it('settles commits one at a time: the next is applied only once the last one was answered', async () => {
    const stage = fakeStage();
    const { board } = fakeBoard();
    openSession(stage, board);
    stage.hold('stage:resolve-commit');
    stage.emit(commitEvent('r1'));
    stage.emit(commitEvent('r1'));
    await stage.settle();
    expect(board.applyCommit).toHaveBeenCalledTimes(1);
    stage.held[0]!.release();
    await stage.settle();
    expect(board.applyCommit).toHaveBeenCalledTimes(2);
  });

  it('drops a commit that fails its check without answering it', async () => {
    const stage = fakeStage();
    const { board } = fakeBoard();
    openSession(stage, board);
    stage.emit({ channel: 'stage:commit', args: [{ ...commitEvent('r1').args[0], islandId: '' }] });
    await stage.settle();
    expect(board.applyCommit).not.toHaveBeenCalled();
    expect(resolutions(stage)).toEqual([]);
  });

  it('moves a released drawing out of the stage, then answers it like a commit', async () => {
    const stage = fakeStage();
    const { board, state } = fakeBoard();
    openSession(stage, board);
    board.releaseDrawing.mockImplementation(() => void (state.version = { sessionId: 'session-1', revision: 'r9' }));
    const release = { sessionId: 'session-1', revision: 'r1', point: { x: 1, y: 2 }, islandId: 'hero', groupId: 'objects-1', drawingId: 'd1' };
    stage.emit({ channel: 'stage:drawing-released', args: [release] });
    await stage.settle();
    expect(board.releaseDrawing).toHaveBeenCalledWith(release);
    expect(resolutions(stage)).toEqual([{ sessionId: 'session-1', revision: 'r1', accepted: true }]);
  });

  it("selects on the board only for the scene's session", async () => {
    const stage = fakeStage();
    const { board } = fakeBoard();
    const { session } = openSession(stage, board);
    await session.setScene(scene('r1'));
    const selection = { islandId: 'hero', groupId: 'objects-1', drawingId: 'd2' };
    stage.emit({ channel: 'stage:selection-changed', args: [{ sessionId: 'session-0', revision: 'r1', selection }] });
    stage.emit({ channel: 'stage:selection-changed', args: [{ sessionId: 'session-1', revision: 'r1', selection }] });
    await stage.settle();
    expect(board.select.mock.calls).toEqual([[selection]]);
  });

  describe('clipboard requests', () => {
    const copy = { sessionId: 'session-1', revision: 'r1', action: 'copy', islandId: 'hero', groupId: 'objects-1', drawingId: 'd1' };
    const paste = { sessionId: 'session-1', revision: 'r1', action: 'paste', islandId: 'hero', groupId: 'objects-1', text: 'hello' };

    it.each([
      ['a copy of the selected drawing', copy, {}, true],
      ['a paste into the drawing group', paste, {}, true],
      ['a paste with no group yet', { ...paste, groupId: null }, { drawingGroupId: null }, true],
      ['a busy board', copy, { idle: false }, false],
      ['a read-only board', copy, { editable: false }, false],
      ['another revision', copy, { version: { sessionId: 'session-1', revision: 'r2' } }, false],
      ['another island', copy, { focusedIslandId: 'footer' }, false],
      ['another group', copy, { drawingGroupId: 'objects-2' }, false],
      ['another tool', copy, { tool: 'pencil' as const }, false],
      ['another selected drawing', copy, { selection: { islandId: 'hero', groupId: 'objects-1', drawingId: 'd2' } }, false],
      ['nothing selected', { ...copy, action: 'cut' }, { selection: null }, false],
    ])('%s', async (_name, request, state, handed) => {
      const stage = fakeStage();
      const { board } = fakeBoard(state);
      openSession(stage, board);
      stage.emit({ channel: 'stage:clipboard', args: [request] });
      await stage.settle();
      expect(board.clipboard).toHaveBeenCalledTimes(handed ? 1 : 0);
      expect(board.showIssue.mock.calls).toEqual(handed ? [] : [[CLIPBOARD_REFUSED]]);
    });

    it.each([
      [new Error('The clipboard is locked.'), 'The clipboard is locked.'],
      [new Error(''), CLIPBOARD_FAILED],
      ['not an error', CLIPBOARD_FAILED],
    ])('a failure (%s) shows its words', async (failure, words) => {
      const stage = fakeStage();
      const { board } = fakeBoard();
      board.clipboard.mockRejectedValue(failure);
      openSession(stage, board);
      stage.emit({ channel: 'stage:clipboard', args: [copy] });
      await stage.settle();
      expect(board.showIssue.mock.calls).toEqual([[words]]);
    });
  });

  describe('drawing context menus', () => {
    const context = (x: number, more = {}) => ({
      channel: 'stage:drawing-context',
      args: [{ sessionId: 'session-1', revision: 'r1', point: { x, y: 100 }, islandId: 'hero', groupId: 'objects-1', drawingId: 'd2', ...more }],
    });

    it('selects the drawing, then opens its menu at the point inside the placement', async () => {
      const stage = fakeStage();
      const { board } = fakeBoard();
      const { session } = openSession(stage, board);
      await session.place(placement(0));
      stage.emit(context(50));
      await stage.settle();
      const drawing = { islandId: 'hero', groupId: 'objects-1', drawingId: 'd2' };
      expect(board.select.mock.calls).toEqual([[drawing]]);
      expect(board.openDrawingMenu.mock.calls).toEqual([[{ x: 50, y: 100 }, drawing]]);
    });

    it.each([
      ['outside the placement', context(900), {}],
      ['on another island', context(50, { islandId: 'footer' }), {}],
      ['with another tool', context(50), { tool: 'rectangle' as const }],
    ])('does nothing %s', async (_name, event, state) => {
      const stage = fakeStage();
      const { board } = fakeBoard(state);
      const { session } = openSession(stage, board);
      await session.place(placement(0));
      stage.emit(event);
      await stage.settle();
      expect(board.select).not.toHaveBeenCalled();
      expect(board.openDrawingMenu).not.toHaveBeenCalled();
    });

    it('opens no menu when the board changed while the drawing was being selected', async () => {
      const stage = fakeStage();
      const { board, state } = fakeBoard();
      board.select.mockImplementation(() => void (state.version = { sessionId: 'session-1', revision: 'r2' }));
      const { session } = openSession(stage, board);
      await session.place(placement(0));
      stage.emit(context(50));
      await stage.settle();
      expect(board.select).toHaveBeenCalled();
      expect(board.openDrawingMenu).not.toHaveBeenCalled();
    });
  });

  it('adopts a camera the stage moved to and poses the frame with it', async () => {
    const stage = fakeStage();
    const { board } = fakeBoard();
    const { session } = openSession(stage, board);
    await session.place(placement(0));
    stage.emit({ channel: 'stage:camera-changed', args: [{ x: 1, y: 2, scale: 3 }] });
    await stage.settle();
    expect(session.camera).toEqual({ x: 1, y: 2, scale: 3 });
    expect(board.cameraChanged).toHaveBeenCalledWith({ x: 1, y: 2, scale: 3 });
    const poses = stage.calls().filter(([channel]) => channel === 'frame:stage-place');
    expect(poses).toEqual([
      ['frame:stage-place', ['lease-1', { bounds: placement(0).bounds, camera }]],
      ['frame:stage-place', ['lease-1', { bounds: placement(0).bounds, camera: { x: 1, y: 2, scale: 3 } }]],
    ]);
    expect(stage.posted.find((request) => request.channel === 'frame:stage-place')!.command).toBe('frame_invoke');
  });

  it('sends only the newest pending pose, one at a time', async () => {
    const stage = fakeStage();
    stage.hold('frame:stage-place');
    const { session } = openSession(stage, fakeBoard().board);
    void session.place(placement(0));
    await stage.settle();
    void session.place(placement(10));
    void session.place(placement(20));
    await stage.settle();
    stage.held[0]!.release(true);
    await stage.settle();
    stage.held[1]!.release(true);
    await stage.settle();
    const poses = stage.calls().filter(([channel]) => channel === 'frame:stage-place');
    expect(poses.map(([, args]) => (args[1] as { bounds: { x: number } }).bounds.x)).toEqual([0, 20]);
  });

  it('closes by hiding the stage and then ending the frame lease, once', async () => {
    const stage = fakeStage();
    const { session } = openSession(stage, fakeBoard().board);
    await session.place(null);
    await Promise.all([session.close(), session.close()]);
    await session.closed;
    expect(stage.calls().slice(-2)).toEqual([
      ['stage:place', [null]],
      ['frame:stage-end', ['lease-1']],
    ]);
    expect(stage.calls().filter(([channel]) => channel === 'frame:stage-end')).toHaveLength(1);
  });

  it('in Pan mode ends Pan when the stage retires the hand of this lease', async () => {
    const stage = fakeStage();
    const { board } = fakeBoard();
    const { session } = openSession(stage, board, { pan: true });
    stage.emit({ channel: 'stage:hand-retired', args: [{ id: 'another-lease' }] });
    await stage.settle();
    expect(board.endPan).not.toHaveBeenCalled();
    stage.emit({ channel: 'stage:hand-retired', args: [{ id: 'lease-1' }] });
    await session.closed;
    expect(board.showIssue.mock.calls).toEqual([[HAND_RETIRED]]);
    expect(board.endPan).toHaveBeenCalledTimes(1);
    expect(stage.calls().slice(-2).map(([channel]) => channel)).toEqual(['stage:place', 'frame:stage-end']);
  });

  it('gives the stage up once when driving it fails, and closes it', async () => {
    const stage = fakeStage();
    stage.answer('stage:scene', new Error('The native stage is busy.'));
    stage.answer('stage:tool', new Error('The native stage is busy.'));
    const { session, onFailure } = openSession(stage, fakeBoard().board);
    await Promise.all([session.setScene(scene('r1')), session.setTool('pencil')]);
    await session.closed;
    expect(onFailure).toHaveBeenCalledTimes(1);
    expect(onFailure.mock.calls[0]![0]).toEqual(new Error('The native stage is busy.'));
    expect(stage.calls().at(-1)).toEqual(['frame:stage-end', ['lease-1']]);
    await session.setTool('hand');
    expect(stage.calls().filter(([channel]) => channel === 'stage:tool')).toHaveLength(1);
  });
});
