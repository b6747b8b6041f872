// Where the native preview frame (Play and the element selection) lies over the editor: computed
// from the page's layout in window CSS pixels, deduplicated by JSON text, and hidden behind dialogs.
import { HIDDEN_PREVIEW_BOUNDS } from '../contract/editor';
import { intersect } from './geometry';
import type { HostRect } from './types';

// Nothing of the frame may reach above the editor's top bar.
export const PREVIEW_TOP_MIN = 64;
// Gaps kept between the frame and the canvas toolbar, the island dock and a diagnostic toast.
const TOOLBAR_GAP = 4;
const DOCK_GAP = 4;
const TOAST_GAP = 12;
// The inline frame's scale range and how far its two axes may differ.
const INLINE_SCALE_MIN = 0.1;
const INLINE_SCALE_MAX = 4;
const INLINE_SCALE_SKEW = 0.01;
// The View site preview keeps clear of the sidebar (wider past 900 pixels) and of the title bar.
const SITE_LEFT_MIN = 180;
const SITE_LEFT_MIN_WIDE = 240;
const SITE_WIDE_WINDOW = 900;
const SITE_TOP_MIN = 54;

export const INLINE_SCALE_REFUSED = 'Keep the island frame uniformly scaled between 10% and 400% before opening Play. (QM-PREVIEW-INLINE-SCALE)';
export const INLINE_FRAME_MISSING = 'Reopen this island from Plotweave to restore its Play frame. (QM-PREVIEW-INLINE-FRAME)';
const PLACEMENT_REFUSED = 'Reopen Play to position the native frame.';
export const SITE_PREVIEW_FAILED =
  'The website preview could not be displayed. Return to Project, then open View site. If this started after an update, restart Desktop.';
export const SITE_BOUNDS_FAILED = 'QM-DESKTOP-EDITOR-BOUNDS-FAILED';
export const SITE_STATE_FAILED = 'QM-DESKTOP-EDITOR-STATE-FAILED';

export interface Size {
  width: number;
  height: number;
}

/** How an island playing inline maps the frame's CSS viewport onto the window. */
export interface InlineGeometry {
  viewportWidth: number;
  viewportHeight: number;
  scale: number;
  offsetX: number;
  offsetY: number;
}

export type PreviewBounds = HostRect & { inline?: InlineGeometry };

export const HIDDEN_BOUNDS: PreviewBounds = HIDDEN_PREVIEW_BOUNDS;

/** A problem to show the user: its code and its words. */
export interface PreviewProblem {
  code: string;
  message: string;
}

const right = (rect: HostRect): number => rect.x + rect.width;
const bottom = (rect: HostRect): number => rect.y + rect.height;

/** What surrounds the board canvas's viewport. */
export interface CanvasChrome {
  /** The canvas viewport's client area. */
  viewport: HostRect;
  /** Side panels and the chat column. */
  panels: readonly HostRect[];
  /** The canvas toolbar below the viewport. */
  toolbar?: HostRect;
  /** The island dock at the viewport's left. */
  dock?: HostRect;
}

/**
 * The visible canvas area: the viewport less the panels that overlap it (each cuts from the side
 * it stands on), ending 4 pixels above the toolbar and starting 4 pixels right of the dock.
 */
export function visibleCanvasArea(chrome: CanvasChrome): HostRect {
  const { viewport } = chrome;
  let left = viewport.x;
  let top = viewport.y;
  let end = right(viewport);
  let floor = bottom(viewport);
  const middle = viewport.x + viewport.width / 2;
  for (const panel of chrome.panels) {
    if (!intersect(panel, viewport)) continue;
    if (panel.x + panel.width / 2 >= middle) end = Math.min(end, panel.x);
    else left = Math.max(left, right(panel));
  }
  if (chrome.toolbar) floor = Math.min(floor, chrome.toolbar.y - TOOLBAR_GAP);
  if (chrome.dock) left = Math.max(left, right(chrome.dock) + DOCK_GAP);
  top = Math.min(top, floor);
  return { x: left, y: top, width: Math.max(0, end - left), height: Math.max(0, floor - top) };
}

/**
 * The bounds of an island playing inline in the board canvas: its frame F on screen, shown at the
 * viewport's CSS size, cut to the visible canvas area and the window in whole pixels.
 */
export function inlineIslandBounds(frame: HostRect, viewport: Size, area: HostRect, window: Size): PreviewBounds {
  const scale = frame.width / viewport.width;
  const uniform = Math.abs(scale - frame.height / viewport.height) <= INLINE_SCALE_SKEW;
  if (!Number.isFinite(scale) || !(scale >= INLINE_SCALE_MIN && scale <= INLINE_SCALE_MAX) || !uniform) throw new Error(INLINE_SCALE_REFUSED);
  const x = Math.ceil(Math.max(0, frame.x, area.x));
  const y = Math.ceil(Math.max(PREVIEW_TOP_MIN, frame.y, area.y));
  const end = Math.floor(Math.min(window.width, right(frame), right(area)));
  const floor = Math.floor(Math.min(window.height, bottom(frame), bottom(area)));
  if (!(end > x && floor > y)) return HIDDEN_BOUNDS;
  return {
    x,
    y,
    width: end - x,
    height: floor - y,
    inline: {
      viewportWidth: Math.round(viewport.width),
      viewportHeight: Math.round(viewport.height),
      scale,
      offsetX: (x - frame.x) / scale,
      offsetY: (y - frame.y) / scale,
    },
  };
}

/** The bounds of a Play stage outside the canvas: its frame cut to the stage, the window and the top bar. */
export function playStageBounds(frame: HostRect, stage: HostRect, window: Size): PreviewBounds {
  const below = { x: 0, y: PREVIEW_TOP_MIN, width: window.width, height: Math.max(0, window.height - PREVIEW_TOP_MIN) };
  const onStage = intersect(frame, stage);
  return (onStage && intersect(onStage, below)) ?? HIDDEN_BOUNDS;
}

/** What may lie over the preview frame. */
export interface FrameCover {
  /** Diagnostic toasts on screen. */
  toasts: readonly HostRect[];
  /** An open dialog, menu, list box or popover over the frame. */
  overlayOpen: boolean;
}

/** The bounds with the page's covers applied: a toast cuts them off 12 pixels above it; an overlay hides them. */
export function uncoveredBounds(bounds: PreviewBounds, cover: FrameCover): PreviewBounds {
  if (cover.overlayOpen || bounds.width <= 0 || bounds.height <= 0) return HIDDEN_BOUNDS;
  let floor = bottom(bounds);
  for (const toast of cover.toasts) {
    if (intersect(toast, bounds)) floor = Math.min(floor, toast.y - TOAST_GAP);
  }
  if (floor <= bounds.y) return HIDDEN_BOUNDS;
  return floor === bottom(bounds) ? bounds : { ...bounds, height: floor - bounds.y };
}

/** The words shown when the native side refuses the preview's bounds. */
export function refusedPlacementText(error: unknown): string {
  const text = error instanceof Error && error.message !== '' ? error.message : typeof error === 'string' && error !== '' ? error : PLACEMENT_REFUSED;
  return `${text} (QM-PREVIEW-INLINE-BOUNDS)`;
}

/** What the View site section shows: the site preview in its element, or the hidden frame. */
export interface SitePreviewInput {
  /** The editor state could be read. */
  stateAvailable: boolean;
  overlayOpen: boolean;
  previewRect: HostRect | undefined;
  window: Size;
}

export type SitePreviewPlan = { channel: 'editor:client-site-bounds'; bounds: HostRect } | { channel: 'editor:bounds'; bounds: PreviewBounds };

export function sitePreviewPlan(input: SitePreviewInput): SitePreviewPlan {
  const { previewRect, window } = input;
  if (!input.stateAvailable || input.overlayOpen || !previewRect) return { channel: 'editor:bounds', bounds: HIDDEN_BOUNDS };
  const left = Math.max(previewRect.x, window.width > SITE_WIDE_WINDOW ? SITE_LEFT_MIN_WIDE : SITE_LEFT_MIN);
  const top = Math.max(previewRect.y, SITE_TOP_MIN);
  const end = Math.min(right(previewRect), window.width);
  const floor = Math.min(bottom(previewRect), window.height);
  const bounds = end > left && floor > top ? { x: left, y: top, width: end - left, height: floor - top } : HIDDEN_BOUNDS;
  return { channel: 'editor:client-site-bounds', bounds };
}

/** The two page API methods the preview bounds go through. */
export interface PreviewApis {
  /** `desktopEditor.setBounds`. */
  setBounds(bounds: PreviewBounds): Promise<unknown>;
  /** `desktopClientPreview.place`. */
  place(bounds: HostRect): Promise<unknown>;
}

const isRefusal = (reply: unknown): boolean => reply !== null && typeof reply === 'object' && (reply as { ok?: unknown }).ok === false;

function refusalOf(reply: unknown): unknown {
  const error = (reply as { error?: unknown }).error;
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') return (error as { message: string }).message;
  return undefined;
}

/**
 * Sends the preview bounds, each channel's value only when its JSON text differs from the last one
 * sent. Refusals become problems for the page to show.
 */
export class PreviewBoundsSender {
  readonly #apis: PreviewApis;
  readonly #onProblem: (problem: PreviewProblem) => void;
  readonly #last = new Map<string, string>();

  constructor(apis: PreviewApis, onProblem: (problem: PreviewProblem) => void) {
    this.#apis = apis;
    this.#onProblem = onProblem;
  }

  /** "editor:bounds": a refusal shows its words with the inline bounds code. */
  editor(bounds: PreviewBounds): Promise<void> {
    return this.#send('editor:bounds', bounds, () => this.#apis.setBounds(bounds), (error) => ({ code: 'QM-PREVIEW-INLINE-BOUNDS', message: refusedPlacementText(error) }));
  }

  /** The View site preview's plan, on its channel. */
  site(plan: SitePreviewPlan): Promise<void> {
    const problem = (): PreviewProblem => ({ code: SITE_BOUNDS_FAILED, message: SITE_PREVIEW_FAILED });
    if (plan.channel === 'editor:bounds') return this.#send(plan.channel, plan.bounds, () => this.#apis.setBounds(plan.bounds), problem);
    return this.#send(plan.channel, plan.bounds, () => this.#apis.place(plan.bounds), problem);
  }

  /** The problem of an editor state that could not be read for the View site preview. */
  stateFailed(): void {
    this.#onProblem({ code: SITE_STATE_FAILED, message: SITE_PREVIEW_FAILED });
  }

  async #send(channel: string, value: unknown, send: () => Promise<unknown>, problem: (error: unknown) => PreviewProblem): Promise<void> {
    const text = JSON.stringify(value);
    if (this.#last.get(channel) === text) return;
    this.#last.set(channel, text);
    let failure: { error: unknown } | undefined;
    try {
      const reply = await send();
      if (isRefusal(reply)) failure = { error: refusalOf(reply) };
    } catch (error) {
      failure = { error };
    }
    if (!failure) return;
    // A value that was refused may be sent again.
    if (this.#last.get(channel) === text) this.#last.delete(channel);
    this.#onProblem(problem(failure.error));
  }
}
