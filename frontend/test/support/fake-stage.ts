// A native side for the editor's stage and frame commands: answers by channel, can hold answers back
// to show what is sent while a command is in flight, and raises stage and frame events.
import { vi } from 'vitest';
import type { StageBoard, StageBoardState } from '../../src/editor';
import { findHost, type HostRequest, type RawHost } from '../../src/transport';
import { fakeWindow, type FakeWindow } from './fake-host';

export interface Posted {
  command: string;
  channel: string;
  args: unknown[];
}

export interface Held {
  request: Posted;
  release(answer?: unknown): void;
  fail(error: Error): void;
}

export interface FakeStage {
  win: FakeWindow;
  host: RawHost;
  /** Every request posted, in order. */
  posted: Posted[];
  /** Channel and argument list of every request. */
  calls(): [string, unknown[]][];
  /** The answer of a channel (a function of the request, or a value); an Error rejects. */
  answer(channel: string, value: unknown | ((request: Posted) => unknown)): void;
  /** Holds every answer of these channels back until released. */
  hold(...channels: string[]): void;
  held: Held[];
  /** Raises a host event. */
  emit(detail: unknown): void;
  /** Lets every pending promise callback run. */
  settle(): Promise<void>;
}

export function fakeStage(): FakeStage {
  const answers = new Map<string, unknown | ((request: Posted) => unknown)>();
  const holding = new Set<string>();
  const held: Held[] = [];
  const respond = (body: HostRequest): unknown => {
    const request = body as unknown as Posted;
    const compute = (): unknown => {
      const answer = answers.get(request.channel);
      const value = typeof answer === 'function' ? (answer as (r: Posted) => unknown)(request) : answer;
      if (value instanceof Error) throw value;
      return value ?? null;
    };
    if (!holding.has(request.channel)) return compute();
    return new Promise((resolve, reject) => {
      held.push({
        request,
        release: (answer?: unknown) => resolve(answer === undefined ? compute() : answer),
        fail: reject,
      });
    });
  };
  const win = fakeWindow(respond);
  const host = findHost(win)!;
  const stage: FakeStage = {
    win,
    host,
    posted: win.posted as unknown as Posted[],
    calls: () => stage.posted.map((request) => [request.channel, request.args]),
    answer: (channel, value) => void answers.set(channel, value),
    hold: (...channels) => channels.forEach((channel) => holding.add(channel)),
    held,
    emit: (detail) => void win.dispatchEvent(new CustomEvent('quillmere:host-event', { detail })),
    settle: async () => {
      for (let i = 0; i < 20; i++) await new Promise<void>((resolve) => setImmediate(resolve));
    },
  };
  return stage;
}

/** A clock that never sleeps: waiting moves its time on at once. */
export function fakeClock(start = 0) {
  const clock = {
    time: start,
    waits: [] as number[],
    now: () => clock.time,
    wait: async (ms: number) => {
      clock.waits.push(ms);
      clock.time += ms;
    },
    newId: () => 'incident-1',
  };
  return clock;
}

/** A board whose state a test sets and whose reactions are recorded. */
export function fakeBoard(initial: Partial<StageBoardState> = {}) {
  const state: StageBoardState = {
    version: { sessionId: 'session-1', revision: 'r1' },
    idle: true,
    editable: true,
    focusedIslandId: 'hero',
    drawingGroupId: 'objects-1',
    tool: 'select',
    selection: { islandId: 'hero', groupId: 'objects-1', drawingId: 'd1' },
    ...initial,
  };
  const board = {
    state: () => state,
    applyCommit: vi.fn<StageBoard['applyCommit']>(),
    releaseDrawing: vi.fn<StageBoard['releaseDrawing']>(),
    select: vi.fn<StageBoard['select']>(),
    history: vi.fn<StageBoard['history']>(),
    clipboard: vi.fn<StageBoard['clipboard']>(),
    openDrawingMenu: vi.fn<StageBoard['openDrawingMenu']>(),
    cameraChanged: vi.fn<StageBoard['cameraChanged']>(),
    showIssue: vi.fn<StageBoard['showIssue']>(),
    endPan: vi.fn<StageBoard['endPan']>(),
  } satisfies StageBoard;
  return { board, state };
}
