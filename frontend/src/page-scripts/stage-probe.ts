// The stage probe: the one script that touches a leased preview page for the drawing stage. It
// measures the drawing frames of the page's islands (and, for the Pan hand, one component's root
// element), scrolls the page, and hides or restores the page's own drawing layers while the native
// stage draws them. The native side runs the built text as the body of an async function with the
// arguments (expected, operation, input) in the private world "Quillmere Island Stage" of the main
// frame: its globals are invisible to the page, the DOM and the adopted style sheets are shared.
// Selectors are fixed here; every variable part comes from the native side as an argument.

// A drawing frame: an svg of the objects or canvas layer that names its group.
const FRAME_SELECTOR = 'svg:is([data-qm-layer="objects"],[data-qm-layer="canvas"])[data-qm-layer-id]';
const HIDDEN_RULE = '{visibility:hidden!important}';
const XHTML = 'http://www.w3.org/1999/xhtml';
const SVG = 'http://www.w3.org/2000/svg';
// A page with more drawing frames than this is not one the stage can draw (4,096).
const MAX_FRAMES = 4096;
// Most islands on a page, and most object groups in one island.
const MAX_ISLANDS = 128;
const MAX_GROUPS = 128;
// Frames of one island share one drawing origin, to within this much (CSS pixels).
const AGREEMENT = 0.1;
// Nodes of a document the component search walks at most, and siblings between its markers.
const MAX_NODES = 32768;
const MAX_BETWEEN = 32;
// Farthest coordinate and largest size of a measured component, and the rounding slack at the
// viewport's and the document's edge.
const LIMIT = 32768;
const EDGE_SLACK = 0.5;
const GROUP_ID = /^[A-Za-z0-9_-]{1,64}$/;
const LEASE = /^(0|[1-9][0-9]*)$/;

const PAN_FRAME = 'The Astro island did not render one verified Pan frame.';
const DRAWING_FRAME = 'The Astro island did not render one verified drawing frame.';
const TOO_MANY = 'Too many drawing frames.';
const NOT_THE_ROOT = 'The drawing frame is no longer the checked native root.';

type Rect = { x: number; y: number; width: number; height: number };
type Scroll = [number, number];

type OwnedMask = {
  document: string;
  initialScroll: Scroll;
  retired: bigint;
  installed: bigint;
  suspended: boolean;
  sheet: CSSStyleSheet | undefined;
};

type IslandStage = { initialScroll: Scroll; sheet: CSSStyleSheet | undefined };

type Island = { groupIds: string[]; bounds: Rect };

type StageGlobals = typeof globalThis & {
  quillmereOwnedStageMask?: OwnedMask;
  quillmereIslandStage?: IslandStage;
};

const world = globalThis as StageGlobals;

function currentScroll(): Scroll {
  return [scrollX, scrollY];
}

function scrollBack(to: Scroll): void {
  window.scrollTo({ left: to[0], top: to[1], behavior: 'instant' });
}

// A random version 4 UUID; getRandomValues works where randomUUID may not (outside secure contexts).
function uuid(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function removeSheet(holder: { sheet: CSSStyleSheet | undefined }): void {
  const sheet = holder.sheet;
  if (!sheet) return;
  document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== sheet);
  holder.sheet = undefined;
}

// A sheet that hides the drawing frames of these groups; no groups give an empty sheet.
function hidingSheet(groups: unknown): CSSStyleSheet {
  if (!Array.isArray(groups)) throw new TypeError('groups');
  const selectors = groups.map((id) => `${FRAME_SELECTOR}[data-qm-layer-id="${CSS.escape(String(id))}"]`);
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(selectors.length > 0 ? selectors.join(',') + HIDDEN_RULE : '');
  return sheet;
}

function adopt(holder: { sheet: CSSStyleSheet | undefined }, sheet: CSSStyleSheet): void {
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  holder.sheet = sheet;
}

// Mask leases are decimal texts compared as big integers; anything else is an error.
function leaseOf(input: unknown): bigint {
  const lease = (input as { lease?: unknown } | null)?.lease;
  if (typeof lease !== 'string' || !LEASE.test(lease)) throw new TypeError('lease');
  return BigInt(lease);
}

// --- the owned mask ---

function ownedMask(): OwnedMask {
  const existing = world.quillmereOwnedStageMask;
  if (existing) return existing;
  const state: OwnedMask = {
    document: uuid(),
    initialScroll: currentScroll(),
    retired: 0n,
    installed: 0n,
    suspended: false,
    sheet: undefined,
  };
  world.quillmereOwnedStageMask = state;
  // Only the browser's own events count: a page cannot fake the trip through the back-forward cache.
  addEventListener('pagehide', (event) => {
    if (!event.isTrusted) return;
    state.suspended = true;
    if (state.installed > state.retired) state.retired = state.installed;
    removeSheet(state);
    state.installed = 0n;
  });
  addEventListener('pageshow', (event) => {
    if (!event.isTrusted || !state.suspended) return;
    state.suspended = false;
    state.document = uuid();
    state.initialScroll = currentScroll();
  });
  return state;
}

function maskOperation(operation: string, input: unknown): unknown {
  const state = ownedMask();
  if (operation === 'mask-document') return state.suspended ? null : state.document;
  if (operation === 'retire-mask') {
    const lease = leaseOf(input);
    if (lease > state.retired) state.retired = lease;
    if (lease === state.installed) {
      removeSheet(state);
      state.installed = 0n;
      scrollBack(state.initialScroll);
    }
    return true;
  }
  // "owned-mask"
  if (state.suspended) return null;
  const request = input as { document?: unknown; groups?: unknown } | null;
  if (request?.document !== state.document) return null;
  const lease = leaseOf(input);
  if (lease <= state.retired || lease < state.installed) return null;
  const sheet = hidingSheet(request.groups);
  removeSheet(state);
  adopt(state, sheet);
  state.installed = lease;
  return document.documentElement.scrollHeight;
}

// --- plain objects and scrolling ---

function islandStage(): IslandStage {
  world.quillmereIslandStage ??= { initialScroll: currentScroll(), sheet: undefined };
  return world.quillmereIslandStage;
}

function objects(state: IslandStage, input: unknown): true {
  if (!Array.isArray(input)) throw new TypeError('groups');
  removeSheet(state);
  if (input.length > 0) {
    adopt(state, hidingSheet(input));
  } else {
    scrollBack(state.initialScroll);
    delete world.quillmereIslandStage;
  }
  return true;
}

function scrollPage(input: unknown): number {
  if (typeof input !== 'number') throw new TypeError('scroll');
  window.scrollTo({ left: 0, top: input, behavior: 'instant' });
  return scrollY;
}

// --- inspection ---

function pageRect(element: Element): Rect {
  const r = element.getBoundingClientRect();
  return { x: r.x + scrollX, y: r.y + scrollY, width: r.width, height: r.height };
}

function agrees(a: Rect, b: Rect): boolean {
  return (
    Math.abs(a.x - b.x) <= AGREEMENT &&
    Math.abs(a.y - b.y) <= AGREEMENT &&
    Math.abs(a.width - b.width) <= AGREEMENT &&
    Math.abs(a.height - b.height) <= AGREEMENT
  );
}

function viewport() {
  return { width: innerWidth, height: innerHeight };
}

type Locator = { call: string; tag: string; file: string; locations: string[] };

function locator(value: unknown): Locator | null {
  if (typeof value !== 'object' || value === null) return null;
  const { call, tag, file, locations } = value as Record<string, unknown>;
  if (typeof call !== 'string' || typeof tag !== 'string' || typeof file !== 'string') return null;
  if (!Array.isArray(locations) || !locations.every((l) => typeof l === 'string')) return null;
  return { call, tag, file, locations };
}

// The root element of one component call, found between its two marker comments.
function componentRoot(expected: string, hand: Locator): Rect | null {
  if (document.URL !== expected || document.readyState !== 'complete') return null;
  const startText = `qm-component:start:${hand.call}`;
  const endText = `qm-component:end:${hand.call}`;
  const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
  let start: Node | null = null;
  let end: Node | null = null;
  let nodes = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (++nodes > MAX_NODES) return null;
    if (node.nodeType !== Node.COMMENT_NODE) continue;
    const text = (node as Comment).data;
    if (text === startText) {
      if (start) return null;
      start = node;
    } else if (text === endText) {
      if (end) return null;
      end = node;
    }
  }
  if (!start || !end || start.parentNode !== end.parentNode) return null;

  let element: Element | null = null;
  let between = 0;
  let node = start.nextSibling;
  for (; node && node !== end; node = node.nextSibling) {
    if (++between > MAX_BETWEEN) return null;
    if (node.nodeType === Node.TEXT_NODE) {
      if ((node.textContent ?? '').trim() !== '') return null;
    } else if (node.nodeType === Node.ELEMENT_NODE) {
      const candidate = node as Element;
      if (
        element ||
        candidate.namespaceURI !== XHTML ||
        candidate.localName !== hand.tag ||
        candidate.getAttribute('data-astro-source-file') !== hand.file ||
        !hand.locations.includes(candidate.getAttribute('data-astro-source-loc') ?? '')
      ) {
        return null;
      }
      element = candidate;
    }
  }
  if (node !== end || !element) return null;

  if (element.closest('[hidden]')) return null;
  const style = getComputedStyle(element);
  if (style.visibility !== 'visible' || style.display === 'none') return null;
  const rect = pageRect(element);
  const { x, y, width, height } = rect;
  if (![x, y, width, height].every(Number.isFinite)) return null;
  if (Math.abs(x) > LIMIT || Math.abs(y) > LIMIT) return null;
  if (!(width > 0 && width <= LIMIT && height > 0 && height <= LIMIT)) return null;
  if (width > innerWidth + EDGE_SLACK) return null;
  if (y + height > document.documentElement.scrollHeight + EDGE_SLACK) return null;
  return rect;
}

type Probe = { groupId: string; tag: unknown };

function inspect(expected: string, input: unknown): unknown {
  if (document.readyState !== 'complete') return null;
  const request = input as Record<string, unknown> | null;
  if (request !== null && typeof request === 'object' && 'hand' in request) {
    const hand = locator(request.hand);
    const root = hand ? componentRoot(expected, hand) : null;
    if (!root) throw new Error(PAN_FRAME);
    return {
      measuredHand: root,
      viewport: viewport(),
      documentHeight: document.documentElement.scrollHeight,
      islands: [],
    };
  }

  let probe: Probe | null = null;
  if (request !== null) {
    const groupId = typeof request === 'object' ? request.groupId : undefined;
    if (typeof groupId !== 'string') throw new Error(DRAWING_FRAME);
    probe = { groupId, tag: request.tag };
    if (document.querySelectorAll(`[data-qm-layer-id="${CSS.escape(groupId)}"]`).length !== 1) {
      throw new Error(DRAWING_FRAME);
    }
  }

  const islands = new Map<Element, Island>();
  let proven: Element | null = null;
  let measurable = true;
  let visits = 0;
  for (const frame of document.querySelectorAll(FRAME_SELECTOR)) {
    if (++visits > MAX_FRAMES) throw new Error(TOO_MANY);
    const parent = frame.parentElement;
    const id = frame.getAttribute('data-qm-layer-id') ?? '';
    if (!parent || !GROUP_ID.test(id)) continue;
    const bounds = pageRect(frame);
    if (!(bounds.width > 0 && bounds.height > 0)) continue;
    if (probe && id === probe.groupId) {
      if (
        parent.localName !== probe.tag ||
        parent.namespaceURI !== XHTML ||
        frame.namespaceURI !== SVG ||
        frame.getAttribute('data-qm-layer') !== 'objects' ||
        frame.childElementCount !== 0
      ) {
        throw new Error(NOT_THE_ROOT);
      }
      proven = parent;
    }
    // Past any of these limits the page is not measurable, but every frame is still visited, so
    // that a page with too many frames is always refused as such.
    if (!measurable) continue;
    let island = islands.get(parent);
    if (!island) {
      if (islands.size >= MAX_ISLANDS) {
        measurable = false;
        continue;
      }
      island = { groupIds: [], bounds };
      islands.set(parent, island);
    } else if (!agrees(island.bounds, bounds)) {
      measurable = false;
      continue;
    }
    if (island.groupIds.length >= MAX_GROUPS) {
      measurable = false;
      continue;
    }
    island.groupIds.push(id);
  }
  if (!measurable) return null;
  if (probe && (!proven || (islands.get(proven)?.groupIds.length ?? 0) > 1)) throw new Error(DRAWING_FRAME);

  const result: Record<string, unknown> = {};
  if (probe) result.measuredBootstrap = probe.groupId;
  result.viewport = viewport();
  result.documentHeight = document.documentElement.scrollHeight;
  result.islands = [...islands.values()];
  return result;
}

export async function main(expected: string, operation: string, input: unknown): Promise<unknown> {
  if (location.href !== expected) return null;
  if (operation === 'mask-document' || operation === 'owned-mask' || operation === 'retire-mask') {
    return maskOperation(operation, input);
  }
  const state = islandStage();
  if (operation === 'objects') return objects(state, input);
  if (operation === 'scroll') return scrollPage(input);
  return inspect(expected, input);
}
