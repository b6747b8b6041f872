import { describe, expect, it, vi } from 'vitest';
import {
  CANVAS_NOT_READY,
  DRAWING_FAILURES,
  DRAWING_NOT_MEASURED,
  DiagnosticCutout,
  NativeStageNotice,
  PAN_FAILURES,
  PAN_NOT_MEASURED,
  StageController,
  WALK_REFERENCE_MISSING,
  checkInspection,
  matchIslands,
  playDraft,
  saveWalk,
  startCamera,
  walkAvailable,
  walkDiagnostic,
  type OpenStageRequest,
  type PageDiagnostic,
  type StageBoard,
  type StageBoardState,
} from '../src/editor';
import { fakeBoard, fakeClock, fakeStage, type FakeStage, type Posted } from './support/fake-stage';

const rect = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });
const LEASE = '5b0f3c2e-8d4a-4f1b-9c7e-2a6d8e0f1b3c';
const PROBE = 'stage-probe-0f8e6a52-3c1d-4b7a-9e2f-1a2b3c4d5e6f';

function board(initial: Partial<StageBoardState> = {}) {
  const { board: stageBoard, state } = fakeBoard({ selection: null, ...initial });
  return { stageBoard, state };
}

const measured = [
  { groupIds: ['objects-1', 'objects-2'], bounds: rect(0, 100, 1200, 400) },
  { groupIds: ['other'], bounds: rect(0, 500, 1200, 100) },
  { groupIds: ['objects-3'], bounds: rect(0, 600, 1200, 300) },
];
const inspected = (more: Record<string, unknown> = {}) => ({ viewport: { width: 1200, height: 880 }, documentHeight: 2400, islands: measured, ...more });

function request(stageBoard: StageBoard, more: Partial<OpenStageRequest> = {}): OpenStageRequest {
  return {
    mode: 'draw',
    mobile: false,
    projectId: 'project-1',
    pageId: 'src/pages/index.astro',
    draftId: 'draft-1',
    staticPage: true,
    bootstrap: false,
    sections: [
      { id: 'hero', groupIds: ['objects-2', 'objects-1'] },
      { id: 'plain', groupIds: [] },
      { id: 'footer', groupIds: ['objects-3'] },
    ],
    availableWidth: 632,
    ensurePlaying: vi.fn(async () => undefined),
    board: stageBoard,
    onFallback: vi.fn(),
    ...more,
  };
}

// A native side that serves the stage: ready, a lease over the native view, a page measured on the
// third try, and object layers taken.
function servingStage(inspection: unknown = inspected(), begun = 'native'): FakeStage {
  const stage = fakeStage();
  stage.answer('stage:ready', true);
  stage.answer('frame:stage-begin', begun);
  let asked = 0;
  stage.answer('frame:stage-inspect', () => (++asked < 3 ? null : inspection));
  stage.answer('frame:stage-objects', true);
  return stage;
}

function controller(stage: FakeStage | undefined) {
  const clock = fakeClock();
  const shown: PageDiagnostic[] = [];
  const notice = new NativeStageNotice((diagnostic) => shown.push(diagnostic), clock);
  const stageController = new StageController({ host: stage?.host, notice, clock, newId: () => LEASE });
  return { stageController, clock, shown };
}

const channels = (stage: FakeStage) => stage.calls().map(([channel]) => channel);
const fallbackOf = (open: OpenStageRequest) => (open.onFallback as ReturnType<typeof vi.fn>).mock.calls.map(([error]) => (error as Error).message);

describe('opening the stage', () => {
  it('leases the frame, waits for the page to be measured, matches the islands and starts the camera', async () => {
    const stage = servingStage();
    const { stageController, clock } = controller(stage);
    const { stageBoard } = board();
    const open = request(stageBoard);
    const session = (await stageController.open(open))!;
    await stage.settle();
    expect(open.ensurePlaying).toHaveBeenCalledTimes(1);
    expect(clock.waits).toEqual([80, 80]);
    expect(session.frames).toEqual(new Map([['hero', 'island-1'], ['footer', 'island-3']]));
    expect(session.lease.overWebview).toBe(false);
    expect(stage.calls()).toEqual([
      ['stage:ready', []],
      ['frame:stage-begin', [LEASE, 1200]],
      ['frame:stage-inspect', [LEASE]],
      ['frame:stage-inspect', [LEASE]],
      ['frame:stage-inspect', [LEASE]],
      ['frame:stage-objects', [LEASE, ['objects-2', 'objects-1', 'objects-3']]],
      // 600 of the 632 available pixels for the 1200-pixel viewport; the island's top at 16.
      ['stage:camera', [{ x: 16, y: -34, scale: 0.5 }]],
    ]);
    expect(stage.posted.map((posted) => posted.command)).toEqual(['stage_invoke', ...Array(5).fill('frame_invoke'), 'stage_invoke']);
  });

  it("starts from the board's own camera when it gives an anchor", async () => {
    const stage = servingStage();
    const { stageController } = controller(stage);
    const session = await stageController.open(request(board().stageBoard, { anchorCamera: { x: 3, y: 4, scale: 2 } }));
    expect(session!.camera).toEqual({ x: 3, y: 4, scale: 2 });
  });

  it('keeps the web drawing surface silently without a connection or a ready stage', async () => {
    const { stageController, shown } = controller(undefined);
    expect(await stageController.open(request(board().stageBoard))).toBeUndefined();
    for (const ready of [false, 'true', null]) {
      const stage = fakeStage();
      stage.answer('stage:ready', ready);
      const silent = controller(stage);
      // Without a stage, nothing about the board is worth a word either.
      const open = request(board({ focusedIslandId: undefined }).stageBoard);
      expect(await silent.stageController.open(open)).toBeUndefined();
      expect(channels(stage)).toEqual(['stage:ready']);
      expect(silent.shown).toEqual([]);
      expect(open.onFallback).not.toHaveBeenCalled();
    }
    expect(shown).toEqual([]);
  });

  it('gives up after 5 s of unmeasured page, ends the lease and shows the stage diagnostic', async () => {
    const stage = servingStage(null);
    stage.answer('frame:stage-inspect', null);
    const { stageController, shown, clock } = controller(stage);
    const open = request(board().stageBoard);
    expect(await stageController.open(open)).toBeUndefined();
    expect(channels(stage).filter((channel) => channel === 'frame:stage-inspect')).toHaveLength(63);
    expect(clock.time).toBeLessThanOrEqual(5_000);
    expect(channels(stage).at(-1)).toBe('frame:stage-end');
    expect(fallbackOf(open)).toEqual([DRAWING_FAILURES.noBounds]);
    expect(shown).toEqual([
      {
        code: 'QM-PLOTWEAVE-NATIVE-STAGE',
        area: 'Source editor',
        title: 'Plotweave switched to its web editor for this drawing.',
        details:
          'Reproduce by opening the Objects layer in Plotweave with the project preview running. The rendered page URL and the project source are excluded.',
        operation: 'open native drawing stage',
        retryable: false,
        incidentId: 'incident-1',
        occurredAt: '1970-01-01T00:00:04.960Z',
      },
    ]);
  });

  it.each([
    ['a viewport 879 pixels high', inspected({ viewport: { width: 1200, height: 879 } })],
    ['129 islands', inspected({ islands: Array(129).fill(measured[0]) })],
    ['a member too many', inspected({ hand: { id: LEASE } })],
  ])('refuses an inspection with %s as a changed island', async (_name, inspection) => {
    const stage = servingStage(inspection);
    const { stageController, shown } = controller(stage);
    const open = request(board().stageBoard);
    expect(await stageController.open(open)).toBeUndefined();
    expect(fallbackOf(open)).toEqual([DRAWING_FAILURES.changed]);
    expect(shown).toHaveLength(1);
    expect(channels(stage).at(-1)).toBe('frame:stage-end');
  });

  it('refuses to start when the board moved while the page was measured', async () => {
    const stage = servingStage();
    const { stageBoard, state } = board();
    stage.answer('frame:stage-inspect', () => {
      state.version = { sessionId: 'session-1', revision: 'r2' };
      return inspected();
    });
    const open = request(stageBoard);
    expect(await controller(stage).stageController.open(open)).toBeUndefined();
    expect(fallbackOf(open)).toEqual([DRAWING_FAILURES.changed]);
  });

  it('closes the lease quietly when the measured islands do not match the sections', async () => {
    const stage = servingStage(inspected({ islands: [measured[0]] }));
    const { stageController, shown } = controller(stage);
    const open = request(board().stageBoard);
    expect(await stageController.open(open)).toBeUndefined();
    expect(channels(stage).at(-1)).toBe('frame:stage-end');
    expect(channels(stage)).not.toContain('frame:stage-objects');
    expect(shown).toEqual([]);
    expect(open.onFallback).not.toHaveBeenCalled();
  });

  it.each([
    ['no focused island', { focusedIslandId: undefined }, {}, DRAWING_FAILURES.noIsland],
    ['a page that is not static', {}, { staticPage: false }, DRAWING_FAILURES.notStatic],
    ['a focused island without a frame', { focusedIslandId: 'plain' }, {}, DRAWING_FAILURES.noFrame],
  ])('fails with %s', async (_name, state, more, words) => {
    const stage = servingStage();
    const open = request(board(state).stageBoard, more);
    expect(await controller(stage).stageController.open(open)).toBeUndefined();
    expect(fallbackOf(open)).toEqual([words]);
  });

  it('fails when the page changed before its canvas was ready', async () => {
    const stage = servingStage();
    stage.answer('frame:stage-objects', false);
    const open = request(board().stageBoard);
    expect(await controller(stage).stageController.open(open)).toBeUndefined();
    expect(fallbackOf(open)).toEqual([CANVAS_NOT_READY]);
    expect(channels(stage).at(-1)).toBe('frame:stage-end');
  });

  it('shows the stage diagnostic once until the board session or the project changes', async () => {
    const stage = servingStage();
    stage.answer('frame:stage-objects', false);
    const { stageController, shown } = controller(stage);
    const { stageBoard, state } = board();
    await stageController.open(request(stageBoard));
    await stageController.open(request(stageBoard));
    expect(shown).toHaveLength(1);
    state.version = { sessionId: 'session-2', revision: 'r1' };
    await stageController.open(request(stageBoard));
    await stageController.open(request(stageBoard, { projectId: 'project-2' }));
    expect(shown).toHaveLength(3);
  });

  it('bootstraps an island over the webview and holds the inspection to the bootstrap record', async () => {
    const record = { id: LEASE, sessionId: 'session-1', revision: 'r1', groupId: PROBE, tag: 'section' };
    const stage = servingStage(inspected({ bootstrap: record }), 'webview');
    stage.answer('composition:schematic-play-draft', { ok: true, value: record });
    const open = request(board().stageBoard, { bootstrap: true });
    const session = await controller(stage).stageController.open(open);
    expect(session?.lease.overWebview).toBe(true);
    expect(open.ensurePlaying).not.toHaveBeenCalled();
    const draft = stage.posted.find((posted) => posted.channel === 'composition:schematic-play-draft')!;
    expect(draft).toEqual({
      command: 'host_invoke',
      direction: 'invoke',
      channel: 'composition:schematic-play-draft',
      args: [{ pageId: 'src/pages/index.astro', draftId: 'draft-1', sessionId: 'session-1', revision: 'r1', stageLeaseId: LEASE, stage: { id: LEASE, boardId: 'hero' } }],
    });

    const other = servingStage(inspected({ bootstrap: { ...record, tag: 'div' } }), 'webview');
    other.answer('composition:schematic-play-draft', { ok: true, value: record });
    const refused = request(board().stageBoard, { bootstrap: true });
    expect(await controller(other).stageController.open(refused)).toBeUndefined();
    expect(fallbackOf(refused)).toEqual([DRAWING_FAILURES.changed]);
  });

  it('in Pan mode leases the mobile viewport for the hand, measures no islands and shows failures in their words', async () => {
    const hand = { id: LEASE, sessionId: 'session-1', revision: 'r1' };
    const stage = servingStage({ ...inspected({ islands: [] }), viewport: { width: 390, height: 880 }, hand }, 'webview');
    stage.answer('composition:schematic-play-draft', { ok: true, value: hand });
    const { stageController, shown } = controller(stage);
    const session = await stageController.open(request(board().stageBoard, { mode: 'pan', mobile: true }));
    expect(session?.lease.pan).toBe(true);
    expect(stage.calls()[1]).toEqual(['frame:stage-begin', [LEASE, 390, 'hand']]);
    const draft = stage.posted.find((posted) => posted.channel === 'composition:schematic-play-draft')!;
    expect(draft.args).toEqual([{ pageId: 'src/pages/index.astro', draftId: 'draft-1', sessionId: 'session-1', revision: 'r1', stage: { id: LEASE, boardId: 'hero', purpose: 'hand' } }]);
    expect(channels(stage)).not.toContain('frame:stage-objects');
    await session!.close();

    const failing = servingStage(null, 'webview');
    failing.answer('frame:stage-inspect', null);
    failing.answer('composition:schematic-play-draft', { ok: true, value: hand });
    const { stageBoard } = board();
    await controller(failing).stageController.open(request(stageBoard, { mode: 'pan' }));
    expect(stageBoard.showIssue.mock.calls).toEqual([[PAN_FAILURES.noBounds]]);
    const { stageBoard: unfocused } = board({ focusedIslandId: undefined });
    await controller(failing).stageController.open(request(unfocused, { mode: 'pan' }));
    expect(unfocused.showIssue.mock.calls).toEqual([[PAN_FAILURES.noCanvas]]);
    expect(shown).toEqual([]);
  });

  it('queues a lease request behind the open lease until it has ended', async () => {
    const stage = servingStage();
    stage.answer('frame:stage-inspect', inspected());
    const { stageController } = controller(stage);
    const first = (await stageController.open(request(board().stageBoard)))!;
    const second = stageController.open(request(board().stageBoard));
    await stage.settle();
    expect(channels(stage).filter((channel) => channel === 'stage:ready')).toHaveLength(1);
    await first.close();
    await second;
    const order = channels(stage);
    expect(order.indexOf('frame:stage-end')).toBeLessThan(order.lastIndexOf('stage:ready'));
    expect(order.filter((channel) => channel === 'stage:ready')).toHaveLength(2);
  });
});

describe('frame measurements', () => {
  const expectation = { viewportWidth: 1200, pan: false };

  it.each([
    ['as asked', inspected(), true],
    ['another width', inspected({ viewport: { width: 390, height: 880 } }), false],
    ['a document of 880', inspected({ documentHeight: 880 }), true],
    ['a document of 32000', inspected({ documentHeight: 32_000 }), true],
    ['a document of 32001', inspected({ documentHeight: 32_001 }), false],
    ['a document of 879', inspected({ documentHeight: 879 }), false],
    ['128 islands', inspected({ islands: Array(128).fill(measured[0]) }), true],
    ['an island of 32 groups', inspected({ islands: [{ groupIds: Array.from({ length: 32 }, (_, i) => `g${i}`), bounds: rect(0, 0, 1, 1) }] }), true],
    ['an island of 33 groups', inspected({ islands: [{ groupIds: Array.from({ length: 33 }, (_, i) => `g${i}`), bounds: rect(0, 0, 1, 1) }] }), false],
    ['an island of no groups', inspected({ islands: [{ groupIds: [], bounds: rect(0, 0, 1, 1) }] }), false],
    ['a group id with "."', inspected({ islands: [{ groupIds: ['a.b'], bounds: rect(0, 0, 1, 1) }] }), false],
    ['an empty island', inspected({ islands: [{ groupIds: ['a'], bounds: rect(0, 0, 0, 1) }] }), false],
    ['an island with more', inspected({ islands: [{ groupIds: ['a'], bounds: rect(0, 0, 1, 1), tag: 'div' }] }), false],
    ['no islands member', { viewport: { width: 1200, height: 880 }, documentHeight: 2400 }, false],
    ['null', null, false],
  ])('an answer with %s', (_name, answer, valid) => {
    expect(checkInspection(answer, expectation) !== undefined).toBe(valid);
  });

  it('in Pan mode wants the hand record and no islands', () => {
    const hand = { id: LEASE, sessionId: 's', revision: 'r' };
    const pan = { viewportWidth: 1200, pan: true, record: hand };
    expect(checkInspection(inspected({ islands: [], hand }), pan)).toBeDefined();
    expect(checkInspection(inspected({ hand }), pan)).toBeUndefined();
    expect(checkInspection(inspected({ islands: [], hand: { ...hand, id: 'other' } }), pan)).toBeUndefined();
    expect(checkInspection(inspected({ islands: [] }), pan)).toBeUndefined();
  });

  it('matches sections in order to measured islands with exactly their sorted group ids', () => {
    const sections = [
      { id: 'hero', groupIds: ['objects-2', 'objects-1'] },
      { id: 'footer', groupIds: ['objects-3'] },
    ];
    expect(matchIslands(sections, measured)).toEqual(
      new Map([
        ['hero', { frameId: 'island-1', island: measured[0] }],
        ['footer', { frameId: 'island-3', island: measured[2] }],
      ]),
    );
    expect(matchIslands([...sections].reverse(), measured)).toBeUndefined();
    expect(matchIslands([{ id: 'hero', groupIds: ['objects-1'] }], measured)).toBeUndefined();
    expect(matchIslands([{ id: 'plain', groupIds: [] }], [])).toEqual(new Map());
  });

  it.each([
    [632, 1200, 100, { x: 16, y: -34, scale: 0.5 }],
    [3000, 1200, 10, { x: 900, y: 6, scale: 1 }],
    [100, 1200, 0, { x: -10, y: 16, scale: 0.1 }],
    [422, 390, 33, { x: 16, y: -17, scale: 1 }],
  ])('start camera for %i pixels, a viewport of %i and an island top of %i', (available, viewport, top, camera) => {
    expect(startCamera(available, viewport, top)).toEqual(camera);
  });
});

describe('direct calls', () => {
  const answering = (answer: unknown | ((request: Posted) => unknown)) => {
    const stage = fakeStage();
    stage.answer('desktop:plotweave-walk', answer);
    stage.answer('composition:schematic-play-draft', answer);
    return stage;
  };

  it('asks whether Walks are recorded and saves a plain JSON copy of one', async () => {
    expect(await walkAvailable(answering(true).host)).toBe(true);
    expect(await walkAvailable(answering({ ok: true }).host)).toBe(false);
    const stage = answering({ id: 'walk-1', path: '/walks/walk-1.json' });
    const walk = { steps: [{ at: 1, note: undefined }], when: new Date(0) };
    expect(await saveWalk(stage.host, walk)).toEqual({ id: 'walk-1', path: '/walks/walk-1.json' });
    expect(stage.calls()).toEqual([['desktop:plotweave-walk', [{ steps: [{ at: 1 }], when: '1970-01-01T00:00:00.000Z' }]]]);
  });

  it.each([
    [{ id: 'walk-1', path: 'walks/w.json' }],
    [{ id: 'walk-1', path: `/${'a'.repeat(4_096)}` }],
    [{ id: '-walk', path: '/w' }],
    [{ id: 'walk-1', path: '/w', size: 1 }],
    [{ ok: true, value: { id: 'walk-1', path: '/w' } }],
  ])('refuses the Walk reference %j', async (answer) => {
    await expect(saveWalk(answering(answer).host, {})).rejects.toThrow(WALK_REFERENCE_MISSING);
  });

  it('describes a failed Walk step', () => {
    const clock = fakeClock(Date.UTC(2024, 0, 2));
    expect(walkDiagnostic('save', clock)).toEqual({
      code: 'QM-PLOTWEAVE-WALK',
      area: 'Plotweave',
      title: 'The Walk could not be saved.',
      details: 'Retry from the Walk controls in the canvas toolbar.',
      operation: 'save Walk',
      retryable: true,
      incidentId: 'incident-1',
      occurredAt: '2024-01-02T00:00:00.000Z',
    });
    expect(walkDiagnostic('copy', clock)).toMatchObject({ title: 'The Walk reference could not be copied.', operation: 'copy Walk' });
  });

  const draw = { pageId: 'p', draftId: 'd', board: { sessionId: 's', revision: 'r' }, leaseId: LEASE, islandId: 'hero', pan: false, overWebview: false };
  const record = { id: LEASE, sessionId: 's', revision: 'r', groupId: PROBE, tag: 'aside' };

  it.each([
    ['a bootstrap record', draw, { ok: true, value: record }, record],
    ['another lease', draw, { ok: true, value: { ...record, id: 'x' } }, DRAWING_NOT_MEASURED],
    ['another revision', draw, { ok: true, value: { ...record, revision: 'r2' } }, DRAWING_NOT_MEASURED],
    ['an unknown tag', draw, { ok: true, value: { ...record, tag: 'span' } }, DRAWING_NOT_MEASURED],
    ['a group that is no probe', draw, { ok: true, value: { ...record, groupId: 'stage-probe-1' } }, DRAWING_NOT_MEASURED],
    ['a refusal in words', draw, { ok: false, error: 'The draft is gone.' }, 'The draft is gone.'],
    ['a refusal with a message', draw, { ok: false, error: { message: 'No Play.' } }, 'No Play.'],
    ['a Pan record', { ...draw, pan: true }, { ok: true, value: { id: LEASE, sessionId: 's', revision: 'r' } }, { id: LEASE, sessionId: 's', revision: 'r' }],
    ['a Pan record with more', { ...draw, pan: true }, { ok: true, value: record }, PAN_NOT_MEASURED],
    ['no result', { ...draw, pan: true }, null, PAN_NOT_MEASURED],
  ])('the draft Play answering %s', async (_name, call, answer, outcome) => {
    const result = playDraft(answering(answer).host, call);
    if (typeof outcome === 'string') await expect(result).rejects.toThrow(outcome);
    else await expect(result).resolves.toEqual(outcome);
  });
});

describe('diagnostic cut-outs', () => {
  it('cuts the toast out of the frame and again whenever the frame says its document is new', async () => {
    const stage = fakeStage();
    stage.answer('frame:diagnostic-cutout', true);
    const cutout = new DiagnosticCutout(stage.host);
    stage.emit({ channel: 'frame:diagnostic-document-ready', args: [] });
    expect(await cutout.set('incident-1', rect(10, 20, 300, 80))).toBe(true);
    stage.emit({ channel: 'frame:diagnostic-document-ready', args: [] });
    stage.emit({ channel: 'frame:diagnostic-document-ready', args: [1] });
    await stage.settle();
    expect(stage.calls()).toEqual([
      ['frame:diagnostic-cutout', ['incident-1', rect(10, 20, 300, 80)]],
      ['frame:diagnostic-cutout', ['incident-1', rect(10, 20, 300, 80)]],
    ]);
    await cutout.set('incident-1', null);
    expect(stage.calls().at(-1)).toEqual(['frame:diagnostic-cutout', ['incident-1', null]]);
    await expect(cutout.set('incident-1', rect(0, 0, -1, 1))).rejects.toThrow(TypeError);
    cutout.dispose();
  });
});
