// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  FrameTask,
  HIDDEN_BOUNDS,
  INLINE_SCALE_REFUSED,
  PreviewBoundsSender,
  SITE_PREVIEW_FAILED,
  buildPlacement,
  currentPlacement,
  inlineIslandBounds,
  measurePlacementLayout,
  playStageBounds,
  sitePreviewPlan,
  uncoveredBounds,
  unpackContentRegions,
  visibleCanvasArea,
  watchLayout,
  type HostRect,
  type PlacementLayout,
  type StageContentRegion,
} from '../src/editor';

const rect = (x: number, y: number, width: number, height: number): HostRect => ({ x, y, width, height });
const BOUNDS = rect(0, 64, 800, 600);
const regions = (count: number): StageContentRegion[] =>
  Array.from({ length: count }, (_, i) => ({ bounds: rect(i, 70, 5.5, 5), interactive: i % 3 === 0 }));
const layout = (more: Partial<PlacementLayout> = {}): PlacementLayout => ({ bounds: BOUNDS, controls: {}, regions: [], spacePan: false, ...more });

describe('building the placement', () => {
  it('lists up to 69 content regions and packs more, never both', () => {
    const listed = buildPlacement(layout({ regions: regions(69) }))!;
    expect(listed.canvasContent).toEqual(regions(69));
    expect(listed).not.toHaveProperty('canvasContentPacked');
    const packed = buildPlacement(layout({ regions: regions(70) }))!;
    expect(packed).not.toHaveProperty('canvasContent');
    // Packing rounds each region inward to whole 1/256 pixels; these edges are whole already.
    expect(unpackContentRegions(packed.canvasContentPacked, BOUNDS)).toEqual(regions(70));
  });

  it('sends no content members without regions, or when there were too many roots to measure', () => {
    expect(buildPlacement(layout())).toEqual({ bounds: BOUNDS, occluders: [] });
    expect(buildPlacement(layout({ regions: undefined }))).toEqual({ bounds: BOUNDS, occluders: [] });
  });

  it('clips regions to the bounds and keeps only the controls that lie inside them', () => {
    const placement = buildPlacement(
      layout({
        controls: { layerControls: rect(10, 70, 100, 30), backControl: rect(-5, 70, 40, 30), modeControls: rect(700, 600, 100, 64), imageFrame: rect(0, 0, 0, 0) },
        regions: [
          { bounds: rect(780, 600, 50, 100), interactive: true },
          { bounds: rect(900, 70, 10, 10), interactive: true },
        ],
        spacePan: true,
        backdrop: { paper: [250, 250, 250, 255], dot: [0, 0, 0, 40], phaseX: 3, phaseY: 15.75 },
      }),
    );
    expect(placement).toEqual({
      bounds: BOUNDS,
      occluders: [],
      layerControls: rect(10, 70, 100, 30),
      modeControls: rect(700, 600, 100, 64),
      canvasContent: [{ bounds: rect(780, 600, 20, 64), interactive: true }],
      shellSpacePan: true,
      backdrop: { paper: [250, 250, 250, 255], dot: [0, 0, 0, 40], phaseX: 3, phaseY: 15.75 },
    });
  });

  it('is null when the regions do not pack or the placement fails its check', () => {
    const left = rect(-100, 64, 800, 600);
    expect(buildPlacement(layout({ bounds: left, regions: regions(70).map((r) => ({ ...r, bounds: { ...r.bounds, x: r.bounds.x - 100 } })) }))).toBeNull();
    expect(buildPlacement(layout({ bounds: rect(0, 64, Number.NaN, 600) }))).toBeNull();
    expect(buildPlacement(layout({ backdrop: { paper: [0, 0, 0, 0], dot: [0, 0, 0, 0], phaseX: 16, phaseY: 0 } }))).toBeNull();
  });
});

describe('measuring the page for a placement', () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  const boxes = new Map<Element, HostRect>();
  function element(tag: string, box: HostRect | undefined, parent: Element = document.body, attributes: Record<string, string> = {}): HTMLElement {
    const created = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) created.setAttribute(name, value);
    parent.append(created);
    if (box) boxes.set(created, box);
    created.getBoundingClientRect = () => {
      const b = boxes.get(created) ?? rect(0, 0, 0, 0);
      return { x: b.x, y: b.y, left: b.x, top: b.y, width: b.width, height: b.height, right: b.x + b.width, bottom: b.y + b.height, toJSON: () => b } as DOMRect;
    };
    return created;
  }

  it('makes a region of every shown element body, interactive unless inert, moving or covered', () => {
    const root = element('div', rect(10, 70, 200, 200));
    const open = element('p', rect(20, 80, 50, 20), root);
    const inert = element('p', rect(20, 110, 50, 20), root, { inert: '' });
    const moving = element('p', rect(20, 140, 50, 20), root);
    const covered = element('p', rect(20, 170, 50, 20), root);
    element('p', rect(20, 200, 50, 20), root, { style: 'visibility: hidden' });
    element('span', undefined, root);
    const cover = element('div', rect(20, 170, 50, 20));
    // The topmost box under the point, the cover above everything.
    const stack = [cover, covered, moving, inert, open, root];
    document.elementFromPoint = (x: number, y: number) => {
      const inside = (b: HostRect) => x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
      return stack.find((candidate) => inside(boxes.get(candidate)!)) ?? null;
    };
    const measured = measurePlacementLayout(window, {
      area: BOUNDS,
      controls: {},
      contentRoots: [root],
      spacePan: false,
      isMoving: (candidate) => candidate === moving,
    });
    expect(measured.regions).toEqual([
      { bounds: rect(10, 70, 200, 200), interactive: true },
      { bounds: rect(20, 80, 50, 20), interactive: true },
      { bounds: rect(20, 110, 50, 20), interactive: false },
      { bounds: rect(20, 140, 50, 20), interactive: false },
      { bounds: rect(20, 170, 50, 20), interactive: false },
    ]);
  });

  it('beyond 512 bodies asks the pointer-events style instead of hit testing', () => {
    const root = element('div', rect(10, 70, 200, 200));
    for (let i = 0; i < 512; i++) element('i', rect(10, 70, 1, 1), root, i === 0 ? { style: 'pointer-events: none' } : {});
    document.elementFromPoint = vi.fn(() => null);
    const measured = measurePlacementLayout(window, { area: BOUNDS, controls: {}, contentRoots: [root], spacePan: false });
    expect(document.elementFromPoint).not.toHaveBeenCalled();
    expect(measured.regions).toHaveLength(513);
    expect(measured.regions!.filter((region) => !region.interactive)).toHaveLength(1);
  });

  it('measures no regions past 64 content roots, and controls only where they are shown', () => {
    const roots = Array.from({ length: 65 }, () => element('div', rect(10, 70, 5, 5)));
    const controls = { layerControls: element('nav', rect(-10, 70, 110, 30)), backControl: element('button', rect(10, 70, 30, 30), document.body, { hidden: '' }) };
    const measured = measurePlacementLayout(window, { area: BOUNDS, controls, contentRoots: roots, spacePan: true });
    expect(measured).toEqual({ bounds: BOUNDS, controls: { layerControls: rect(0, 70, 100, 30) }, regions: undefined, spacePan: true });
  });

  it('hides the stage when the page cannot be measured', () => {
    expect(currentPlacement(window, () => undefined)).toBeNull();
    expect(
      currentPlacement(window, () => {
        throw new Error('gone');
      }),
    ).toBeNull();
    expect(currentPlacement(window, () => ({ area: BOUNDS, controls: {}, contentRoots: [], spacePan: false }))).toEqual({ bounds: BOUNDS, occluders: [] });
  });
});

describe('preview frame bounds', () => {
  const WINDOW = { width: 1280, height: 880 };
  const VIEWPORT = { width: 1200, height: 880 };

  it('places an inline island in whole pixels inside the canvas area, with its viewport mapping', () => {
    expect(inlineIslandBounds(rect(100.5, 40, 600, 440), VIEWPORT, rect(120, 50, 500, 600), WINDOW)).toEqual({
      x: 120,
      y: 64,
      width: 500,
      height: 416,
      inline: { viewportWidth: 1200, viewportHeight: 880, scale: 0.5, offsetX: 39, offsetY: 48 },
    });
    expect(inlineIslandBounds(rect(100, 700, 600, 440), VIEWPORT, rect(0, 0, 1280, 600), WINDOW)).toBe(HIDDEN_BOUNDS);
  });

  it.each([
    ['10%', rect(0, 0, 120, 88), true],
    ['400%', rect(0, 0, 4800, 3520), true],
    ['5%', rect(0, 0, 60, 44), false],
    ['450%', rect(0, 0, 5400, 3960), false],
    ['stretched', rect(0, 0, 600, 460), false],
    ['empty', rect(0, 0, 0, 0), false],
  ])('a frame scaled %s', (_name, frame, placed) => {
    const bounds = () => inlineIslandBounds(frame, VIEWPORT, rect(0, 0, 1280, 880), WINDOW);
    if (placed) expect(bounds).not.toThrow();
    else expect(bounds).toThrow(INLINE_SCALE_REFUSED);
  });

  it('takes the side panels, the toolbar and the dock off the canvas area', () => {
    const viewport = rect(0, 64, 1000, 700);
    expect(
      visibleCanvasArea({
        viewport,
        panels: [rect(700, 64, 300, 700), rect(0, 64, 200, 700), rect(1100, 0, 100, 100)],
        toolbar: rect(200, 720, 500, 40),
        dock: rect(200, 100, 48, 300),
      }),
    ).toEqual(rect(252, 64, 448, 652));
    expect(visibleCanvasArea({ viewport, panels: [] })).toEqual(viewport);
  });

  it('cuts the bounds 12 pixels above an overlapping toast and hides them under an overlay', () => {
    const bounds = { ...rect(100, 100, 600, 500), inline: { viewportWidth: 1200, viewportHeight: 880, scale: 0.5, offsetX: 0, offsetY: 0 } };
    expect(uncoveredBounds(bounds, { toasts: [rect(400, 450, 300, 80)], overlayOpen: false })).toEqual({ ...bounds, height: 338 });
    expect(uncoveredBounds(bounds, { toasts: [rect(800, 450, 300, 80)], overlayOpen: false })).toBe(bounds);
    expect(uncoveredBounds(bounds, { toasts: [rect(100, 105, 300, 80)], overlayOpen: false })).toBe(HIDDEN_BOUNDS);
    expect(uncoveredBounds(bounds, { toasts: [], overlayOpen: true })).toBe(HIDDEN_BOUNDS);
  });

  it('clips a Play stage outside the canvas to the stage, the window and the top bar', () => {
    expect(playStageBounds(rect(-10, 20, 800, 2000), rect(0, 0, 700, 1000), WINDOW)).toEqual(rect(0, 64, 700, 816));
    expect(playStageBounds(rect(0, 0, 100, 50), rect(0, 0, 700, 1000), WINDOW)).toBe(HIDDEN_BOUNDS);
  });

  it.each([
    [{ width: 900, height: 700 }, rect(100, 20, 700, 600), rect(180, 54, 620, 566)],
    [{ width: 901, height: 700 }, rect(100, 20, 700, 600), rect(240, 54, 560, 566)],
    [{ width: 1280, height: 500 }, rect(300, 100, 2000, 600), rect(300, 100, 980, 400)],
  ])('places the site preview in a window of %j', (window, previewRect, bounds) => {
    expect(sitePreviewPlan({ stateAvailable: true, overlayOpen: false, previewRect, window })).toEqual({ channel: 'editor:client-site-bounds', bounds });
  });

  it('hides the site preview while the editor state is unavailable or an overlay is open', () => {
    const input = { stateAvailable: true, overlayOpen: false, previewRect: rect(300, 100, 500, 500), window: WINDOW };
    expect(sitePreviewPlan({ ...input, stateAvailable: false })).toEqual({ channel: 'editor:bounds', bounds: HIDDEN_BOUNDS });
    expect(sitePreviewPlan({ ...input, overlayOpen: true })).toEqual({ channel: 'editor:bounds', bounds: HIDDEN_BOUNDS });
  });

  it('sends each value once by its JSON text and shows refusals with their code', async () => {
    const problems: unknown[] = [];
    const apis = { setBounds: vi.fn(async (): Promise<unknown> => null), place: vi.fn(async (): Promise<unknown> => null) };
    const sender = new PreviewBoundsSender(apis, (problem) => problems.push(problem));
    await sender.editor(rect(1, 2, 3, 4));
    await sender.editor({ x: 1, y: 2, width: 3, height: 4 });
    expect(apis.setBounds).toHaveBeenCalledTimes(1);
    apis.setBounds.mockRejectedValueOnce(new Error('The frame is closed.'));
    await sender.editor(HIDDEN_BOUNDS);
    apis.setBounds.mockResolvedValueOnce({ ok: false });
    await sender.editor(HIDDEN_BOUNDS);
    await sender.editor(HIDDEN_BOUNDS);
    expect(apis.setBounds).toHaveBeenCalledTimes(4);
    apis.place.mockRejectedValueOnce(new Error('no'));
    await sender.site({ channel: 'editor:client-site-bounds', bounds: rect(240, 54, 100, 100) });
    sender.stateFailed();
    expect(problems).toEqual([
      { code: 'QM-PREVIEW-INLINE-BOUNDS', message: 'The frame is closed. (QM-PREVIEW-INLINE-BOUNDS)' },
      { code: 'QM-PREVIEW-INLINE-BOUNDS', message: 'Reopen Play to position the native frame. (QM-PREVIEW-INLINE-BOUNDS)' },
      { code: 'QM-DESKTOP-EDITOR-BOUNDS-FAILED', message: SITE_PREVIEW_FAILED },
      { code: 'QM-DESKTOP-EDITOR-STATE-FAILED', message: SITE_PREVIEW_FAILED },
    ]);
  });
});

describe('layout-driven recomputation', () => {
  it('runs the work once on the next frame however often it is asked', () => {
    const frames: (() => void)[] = [];
    const work = vi.fn();
    const task = new FrameTask((callback) => frames.push(callback), work);
    task.schedule();
    task.schedule();
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(work).toHaveBeenCalledTimes(1);
    task.schedule();
    task.stop();
    frames.shift()!();
    expect(work).toHaveBeenCalledTimes(1);
  });

  it('recomputes after a resize, a scroll and a watched attribute change, until stopped', async () => {
    const frames: (() => void)[] = [];
    const view = window as Window & typeof globalThis;
    view.requestAnimationFrame = (callback) => frames.push(() => callback(0));
    (view as unknown as { ResizeObserver: unknown }).ResizeObserver = class {
      observe() {}
      disconnect() {}
    };
    const root = document.createElement('div');
    document.body.append(root);
    const work = vi.fn();
    const flush = () => frames.splice(0).forEach((frame) => frame());
    const stop = watchLayout(view, { resized: [root], root, attributes: ['data-mode'] }, work);
    flush();
    view.dispatchEvent(new Event('resize'));
    flush();
    root.setAttribute('data-mode', 'pan');
    await Promise.resolve();
    flush();
    root.setAttribute('title', 'ignored');
    await Promise.resolve();
    flush();
    expect(work).toHaveBeenCalledTimes(3);
    stop();
    view.dispatchEvent(new Event('resize'));
    flush();
    expect(work).toHaveBeenCalledTimes(3);
  });
});
