// Building the stage's placement from the page's layout: where the stage lies, the page controls it
// must leave to the page, and the regions where board content lies (listed up to 69, packed above).
import { isStagePlacement, LISTED_REGIONS_MAX } from './checks';
import { intersect, isInnerRect } from './geometry';
import { watchLayout, type LayoutWatch } from './layout';
import { packContentRegions } from './packing';
import type { HostRect, StageBackdrop, StageContentRegion, StagePlacement } from './types';

// Beyond this many content roots the page sends no regions at all: measuring them would cost more
// than the stage gains.
export const CONTENT_ROOTS_MAX = 64;
// Beyond this many measured element bodies, hit testing each one is too slow; the element's
// pointer-events style decides instead.
export const HIT_TESTED_BODIES_MAX = 512;

export const CONTROL_NAMES = Object.freeze(['catalogueGhost', 'layerControls', 'imageFrame', 'backControl', 'modeControls'] as const);
export type ControlName = (typeof CONTROL_NAMES)[number];

/** The page's layout as measured for one placement. */
export interface PlacementLayout {
  /** The visible canvas area. */
  bounds: HostRect;
  /** The visible rectangles of the page controls over the canvas, where they are shown. */
  controls: Partial<Record<ControlName, HostRect | undefined>>;
  /** The board's content regions, or nothing when there are too many content roots to send any. */
  regions: readonly StageContentRegion[] | undefined;
  /** The canvas viewport is in space-bar panning. */
  spacePan: boolean;
  /** The dotted paper, when the stage draws over the preview webview. */
  backdrop?: StageBackdrop;
}

/**
 * The placement of a layout, or null (which hides the stage) when it cannot be built: regions that
 * do not pack, or a placement that fails the placement check.
 */
export function buildPlacement(layout: PlacementLayout): StagePlacement | null {
  const { bounds } = layout;
  const placement: StagePlacement = { bounds, occluders: [] };
  for (const name of CONTROL_NAMES) {
    const rect = layout.controls[name];
    if (rect && isInnerRect(rect, bounds)) placement[name] = rect;
  }
  const regions: StageContentRegion[] = [];
  for (const region of layout.regions ?? []) {
    const clipped = intersect(region.bounds, bounds);
    if (clipped) regions.push({ bounds: clipped, interactive: region.interactive });
  }
  if (regions.length > LISTED_REGIONS_MAX) {
    const packed = packContentRegions(regions);
    if (packed === undefined) return null;
    placement.canvasContentPacked = packed;
  } else if (regions.length > 0) {
    placement.canvasContent = regions;
  }
  if (layout.spacePan) placement.shellSpacePan = true;
  if (layout.backdrop) placement.backdrop = layout.backdrop;
  return isStagePlacement(placement) ? placement : null;
}

/** The page elements a placement is measured from; the editor's screens decide which they are. */
export interface PlacementElements {
  /** The visible canvas area, as the editor computes it (see `visibleCanvasArea`). */
  area: HostRect;
  controls: Partial<Record<ControlName, Element | null | undefined>>;
  /** The roots of the board canvas's content. */
  contentRoots: readonly Element[];
  spacePan: boolean;
  /** Content being moved by the user takes no pointer input meanwhile. */
  isMoving?(element: Element): boolean;
  backdrop?: StageBackdrop;
}

function rectOf(element: Element): HostRect | undefined {
  const box = element.getBoundingClientRect();
  if (!(box.width > 0 && box.height > 0)) return undefined;
  return { x: box.left, y: box.top, width: box.width, height: box.height };
}

function isShown(view: Window, element: Element): boolean {
  if (element.closest('[hidden]')) return false;
  const style = view.getComputedStyle(element);
  return style.display !== 'none' && style.visibility !== 'hidden' && style.visibility !== 'collapse';
}

/** Measures the page for a placement: every shown element body of the content roots becomes a region. */
export function measurePlacementLayout(view: Window, elements: PlacementElements): PlacementLayout {
  // A control's visible rectangle is its part inside the window; it is kept only inside the bounds.
  const windowRect = { x: 0, y: 0, width: view.innerWidth, height: view.innerHeight };
  const controls: PlacementLayout['controls'] = {};
  for (const name of CONTROL_NAMES) {
    const element = elements.controls[name];
    const rect = element && isShown(view, element) ? rectOf(element) : undefined;
    if (rect) controls[name] = intersect(rect, windowRect);
  }
  const layout: PlacementLayout = { bounds: elements.area, controls, regions: undefined, spacePan: elements.spacePan };
  if (elements.backdrop) layout.backdrop = elements.backdrop;
  if (elements.contentRoots.length > CONTENT_ROOTS_MAX) return layout;

  const bodies = elements.contentRoots.flatMap((root) => [root, ...root.querySelectorAll('*')]);
  const hitTest = bodies.length <= HIT_TESTED_BODIES_MAX;
  const regions: StageContentRegion[] = [];
  for (const body of bodies) {
    if (!isShown(view, body)) continue;
    const rect = rectOf(body);
    const visible = rect && intersect(rect, elements.area);
    if (!visible) continue;
    const inert = body.closest('[inert]') !== null || elements.isMoving?.(body) === true;
    regions.push({ bounds: visible, interactive: !inert && (hitTest ? !isCovered(view, body, visible) : takesPointer(view, body)) });
  }
  layout.regions = regions;
  return layout;
}

/** Something else lies over the middle of the element's visible part. */
function isCovered(view: Window, element: Element, visible: HostRect): boolean {
  const hit = view.document.elementFromPoint(visible.x + visible.width / 2, visible.y + visible.height / 2);
  return hit === null || (hit !== element && !element.contains(hit));
}

function takesPointer(view: Window, element: Element): boolean {
  return view.getComputedStyle(element).pointerEvents !== 'none';
}

/**
 * The placement of the page as it is now, or null (which hides the stage) when the elements are
 * gone or measuring them fails.
 */
export function currentPlacement(view: Window, elements: () => PlacementElements | undefined): StagePlacement | null {
  try {
    const found = elements();
    return found ? buildPlacement(measurePlacementLayout(view, found)) : null;
  } catch {
    return null;
  }
}

/**
 * Places the stage again on the next animation frame after every layout, resize, scroll or watched
 * attribute change; the session sends only a placement that differs from the last one. Gives the
 * function that stops following the page.
 */
export function followPlacement(
  view: Window & typeof globalThis,
  watch: LayoutWatch,
  elements: () => PlacementElements | undefined,
  session: { place(placement: StagePlacement | null): unknown },
): () => void {
  return watchLayout(view, watch, () => void session.place(currentPlacement(view, elements)));
}
