// The selection script: the page program behind picking an element in the live preview, checking
// it again, recognising its island and previewing class drafts on every rendered copy of its source
// declaration. The native side runs the whole built text as the body of an async function with the
// arguments (expected, operation, lease, revision, input) in a private content world of the
// preview's main frame, so nothing here is visible to the page's own scripts. Every answer is plain
// JSON that the native side checks again; what the page's DOM says is a hint, never trusted alone.
//
// The build wraps this module so that the function body ends in `return main(...)`. Every argument
// is text; `input` is JSON text, parsed here in the private world, where the page cannot reach
// the parser.

export type Annotation = { file: string; location: string; tagName: string; classes: string };

type PickResult = { documentId: string; observation: Record<string, unknown> };

type DraftRecord = {
  id: unknown;
  instances: { element: Element; original: string | null }[];
  drafted: string;
  marker: string;
  sheet: CSSStyleSheet;
  signature: string;
};

type Session = {
  lease: string;
  pending: Promise<PickResult | null>;
  finish: (result: PickResult | null) => void;
  lifetime: AbortController;
  selected: { element: Element; annotation: Annotation | null } | null;
  draft: DraftRecord | null;
};

// The content world's own globals: they live exactly as long as the page document.
type WorldGlobals = {
  quillmerePreviewSelectionDocument?: string;
  quillmerePreviewSelection?: Session;
};

const world = globalThis as unknown as WorldGlobals;

export const MARKER_ATTRIBUTE = 'data-quillmere-class-draft';
const FILE_ATTRIBUTE = 'data-astro-source-file';
const LOCATION_ATTRIBUTE = 'data-astro-source-loc';
// A pick must come within this window after arming.
const PICK_WINDOW_MS = 30_000;
// Most rendered copies of one source declaration that a draft touches.
const MAX_COPIES = 128;
// Astro's scoped-style classes: kept on drafted copies, never counted as authored.
const SCOPED_CLASS = /^astro-[a-z0-9]{8}$/;
const SEMANTIC_ROLES = new Set(['button', 'checkbox', 'combobox', 'heading', 'image', 'link', 'listbox', 'radio', 'searchbox', 'textbox']);
const ISLAND_DIRECTIVES = new Set(['load', 'idle', 'visible', 'media', 'only']);

// Selectors: at most 8 elements up to html, 128 siblings looked at per step, 256 characters.
const SELECTOR_DEPTH = 8;
const SELECTOR_SIBLINGS = 128;
const SELECTOR_LENGTH = 256;
const UNIQUE_ID = /^[a-zA-Z][a-zA-Z0-9_-]{0,63}$/;
const STEP_NAME = /^[a-z][a-z0-9-]{0,63}$/;
// Visible text: 96 nodes visited, 1,200 characters collected, 1,000 kept.
const TEXT_NODES = 96;
const TEXT_COLLECTED = 1200;
const TEXT_KEPT = 1000;
const TEXT_SKIPPED = new Set(['script', 'style', 'template', 'iframe', 'object', 'embed', 'input', 'textarea']);
// Names: 8 referenced ids out of 512 characters of aria-labelledby, 8 labels.
const LABEL_REFERENCES = 8;
const LABELLEDBY_LENGTH = 512;
const LABELS = 8;
// Source annotations: the development server's attributes, bounded before they leave the page.
const ANNOTATION_FILE_LIMIT = 4096;
const ANNOTATION_CLASS_LIMIT = 8192;
const ANNOTATION_LOCATION = /^\d{1,7}:\d{1,7}$/;
const ANNOTATION_TAG = /^[a-z][a-z0-9]{0,63}$/;
// Draft style sheets: 1,024 rules of 393,216 characters in all; a document adopting more than 128
// sheets gets no more.
const SHEET_RULES = 1024;
const SHEET_CHARACTERS = 384 * 1024;
const ADOPTED_SHEETS = 128;
// Recognition: 8,192 comments walked, 64 markers open at once, a viewport of 1 to 16,384 pixels.
const COMMENT_LIMIT = 8192;
const OPEN_MARKERS = 64;
const COMPONENT_MARKER = /^qm-component:(start|end):([a-zA-Z0-9+/=]{1,4096})$/;
const VIEWPORT_LIMIT = 16384;
// Where input is private: recognition never describes an element in or around one of these.
const PRIVATE_REGION =
  'form, input, textarea, select, [contenteditable], iframe, object, embed, [role~="textbox"], [role~="searchbox"], [role~="combobox"]';
// A click on or inside one of these passes to the page.
const UNPICKABLE = 'iframe, object, embed, [contenteditable]:not([contenteditable="false"]), input[type="password" i]';

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;
const HAS_CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
// Class text may hold TAB, LF and CR, nothing else below the space, and no DEL.
const CLASS_CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;
const HTML_SPACE = /[\t\n\f\r ]+/;

// A v4 UUID from the platform's random bytes (randomUUID needs a secure context; a preview page
// may not be one).
function randomUuid(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

// The text with every lone surrogate replaced by U+FFFD.
function wellFormed(text: string): string {
  let out = '';
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0xd800 || unit > 0xdfff) continue;
    if (unit <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      i++;
      continue;
    }
    out += `${text.slice(from, i)}\ufffd`;
    from = i + 1;
  }
  return from === 0 ? text : out + text.slice(from);
}
const hasLoneSurrogate = (text: string) => wellFormed(text) !== text;

// The first `limit` UTF-16 units, made well-formed, controls as spaces, trimmed.
export function shortText(value: string, limit: number): string {
  return wellFormed(value.slice(0, limit)).replace(CONTROL, ' ').trim();
}

const isElement = (node: unknown): node is Element => node instanceof Node && node.nodeType === Node.ELEMENT_NODE;
// Connected, and in the document itself rather than in a shadow tree.
const inDocument = (element: Element) => element.isConnected && element.getRootNode() === document;

export function selectorFor(element: Element): string | null {
  const id = element.id;
  if (UNIQUE_ID.test(id)) {
    const found = document.querySelectorAll(`#${id}`);
    if (found.length === 1 && found[0] === element) return `#${id}`;
  }
  const segments: string[] = [];
  let node: Element | null = element;
  for (let visited = 0; node && visited < SELECTOR_DEPTH; visited++) {
    const name = node.localName;
    if (!STEP_NAME.test(name)) return null;
    if (name === 'html') return ['html', ...segments].join(' > ');
    let count = 1;
    let seen = 0;
    for (let sibling = node.previousElementSibling; sibling; sibling = sibling.previousElementSibling) {
      if (++seen >= SELECTOR_SIBLINGS) return null;
      if (sibling.localName === name) count++;
    }
    segments.unshift(`${name}:nth-of-type(${count})`);
    node = node.parentElement;
  }
  return null;
}

export function visibleText(root: Node): string {
  const stack: Node[] = [root];
  let visited = 0;
  let text = '';
  while (stack.length > 0 && visited < TEXT_NODES && text.length < TEXT_COLLECTED) {
    const node = stack.pop()!;
    visited++;
    if (node.nodeType === Node.TEXT_NODE) {
      text += (node as Text).data.slice(0, TEXT_COLLECTED - text.length);
      continue;
    }
    if (!isElement(node)) continue;
    if (TEXT_SKIPPED.has(node.localName.toLowerCase())) continue;
    if (node !== root && (node.hasAttribute('hidden') || node.getAttribute('aria-hidden') === 'true')) continue;
    // The first children that fit, pushed last first so that they come off in document order.
    const room = TEXT_NODES - stack.length;
    const children: Node[] = [];
    for (let child = node.firstChild; child && children.length < room; child = child.nextSibling) children.push(child);
    for (let i = children.length - 1; i >= 0; i--) stack.push(children[i]!);
  }
  return shortText(text.replace(/\s+/g, ' '), TEXT_KEPT);
}

export function roleFor(element: Element): string | null {
  const word = shortText(element.getAttribute('role') ?? '', 64).split(/\s+/)[0] ?? '';
  if (word === 'none' || word === 'presentation') return null;
  if (SEMANTIC_ROLES.has(word)) return word;
  const name = element.localName;
  if (/^h[1-6]$/.test(name)) return 'heading';
  if (name === 'button') return 'button';
  if (name === 'a' && element.hasAttribute('href')) return 'link';
  if (name === 'img' && (element.getAttribute('alt') ?? '') !== '') return 'image';
  if (name === 'textarea') return 'textbox';
  if (name === 'select') return element.hasAttribute('multiple') ? 'listbox' : 'combobox';
  if (name === 'input') {
    const type = (element as HTMLInputElement).type;
    if (type === 'checkbox' || type === 'radio') return type;
    if (type === 'search') return 'searchbox';
    if (type === 'email' || type === 'tel' || type === 'text' || type === 'url') return 'textbox';
  }
  return null;
}

const joinedTexts = (elements: Iterable<Element>) =>
  Array.from(elements, (e) => visibleText(e))
    .join(' ')
    .trim();

function labelledBy(element: Element): Element[] {
  const ids = (element.getAttribute('aria-labelledby') ?? '').slice(0, LABELLEDBY_LENGTH).split(/\s+/).filter(Boolean);
  return ids
    .slice(0, LABEL_REFERENCES)
    .map((id) => document.getElementById(id))
    .filter((found): found is HTMLElement => found !== null);
}

export function accessibilityFor(element: Element): { role: string; name: string; focusable: boolean } | null {
  const role = roleFor(element);
  if (role === null || element.closest('[aria-hidden="true"], [hidden]')) return null;
  const labels = (element as HTMLInputElement).labels;
  const candidates: (() => string)[] = [
    () => joinedTexts(labelledBy(element)),
    () => element.getAttribute('aria-label') ?? '',
    () => (element.localName === 'img' ? (element.getAttribute('alt') ?? '') : ''),
    () => (labels ? joinedTexts(Array.from(labels).slice(0, LABELS)) : ''),
    () => (role === 'button' || role === 'heading' || role === 'link' ? visibleText(element) : ''),
  ];
  let name = '';
  for (const candidate of candidates) {
    name = shortText(candidate(), TEXT_KEPT);
    if (name !== '') break;
  }
  const focusable = !element.matches(':disabled, [inert], [disabled]') && (element as HTMLElement).tabIndex >= 0;
  return { role, name, focusable };
}

export function previewSourceAnnotation(element: Element): Annotation | null {
  const file = element.getAttribute(FILE_ATTRIBUTE) ?? '';
  const location = element.getAttribute(LOCATION_ATTRIBUTE) ?? '';
  const tagName = element.localName;
  const classes = element.getAttribute('class') ?? '';
  if (file === '' || file.length > ANNOTATION_FILE_LIMIT || utf8Length(file) > ANNOTATION_FILE_LIMIT || HAS_CONTROL.test(file)) return null;
  if (!ANNOTATION_LOCATION.test(location) || !ANNOTATION_TAG.test(tagName)) return null;
  if (classes.length > ANNOTATION_CLASS_LIMIT || utf8Length(classes) > ANNOTATION_CLASS_LIMIT || CLASS_CONTROL.test(classes)) return null;
  if (hasLoneSurrogate(file) || hasLoneSurrogate(classes)) return null;
  return { file, location, tagName, classes };
}

function isAnnotation(value: unknown): value is Annotation {
  if (typeof value !== 'object' || value === null) return false;
  const a = value as Record<string, unknown>;
  return typeof a.file === 'string' && typeof a.location === 'string' && typeof a.tagName === 'string' && typeof a.classes === 'string';
}

export function samePreviewSource(element: Element, annotation: Annotation): boolean {
  return (
    inDocument(element) &&
    element.localName === annotation.tagName &&
    element.getAttribute(FILE_ATTRIBUTE) === annotation.file &&
    element.getAttribute(LOCATION_ATTRIBUTE) === annotation.location
  );
}

export const authoredClasses = (text: string) =>
  text
    .trim()
    .split(HTML_SPACE)
    .filter((token) => token !== '' && !SCOPED_CLASS.test(token));

const classText = (element: Element) => element.getAttribute('class') ?? '';

// Every rendered copy of one source declaration; null when there are too many to draft.
export function sourceCohort(annotation: Annotation): Element[] | null {
  const query =
    `${CSS.escape(annotation.tagName)}[${FILE_ATTRIBUTE}="${CSS.escape(annotation.file)}"]` +
    `[${LOCATION_ATTRIBUTE}="${CSS.escape(annotation.location)}"]`;
  const matches = document.querySelectorAll(query);
  if (matches.length > MAX_COPIES) return null;
  return Array.from(matches).filter((element) => samePreviewSource(element, annotation));
}

// The island's component-call markers: the innermost start/end comment pair (same parent, same
// token) whose range holds the whole island, which occurrence of its token it is in the order of
// the end markers, and how many pairs carry that token.
export function recognitionBoundary(island: Element): { token: string; occurrence: number; instances: number } | null {
  const walker = document.createTreeWalker(document, NodeFilter.SHOW_COMMENT);
  const open: { token: string; node: Comment }[] = [];
  const counts = new Map<string, number>();
  let owner: { token: string; occurrence: number } | null = null;
  let comments = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (++comments > COMMENT_LIMIT) return null;
    const match = COMPONENT_MARKER.exec((node as Comment).data);
    if (!match) continue;
    const token = match[2]!;
    if (match[1] === 'start') {
      if (open.length >= OPEN_MARKERS) return null;
      open.push({ token, node: node as Comment });
      continue;
    }
    const start = open.pop();
    if (!start || start.token !== token || start.node.parentNode !== node.parentNode) return null;
    const occurrence = counts.get(token) ?? 0;
    counts.set(token, occurrence + 1);
    const encloses =
      (start.node.compareDocumentPosition(island) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0 &&
      (island.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0 &&
      !island.contains(node);
    // Inner ranges close before outer ones: the first pair noted is the innermost.
    if (encloses && owner === null) owner = { token, occurrence };
  }
  if (open.length > 0 || owner === null) return null;
  return { ...owner, instances: counts.get(owner.token) ?? 0 };
}

const touchesPrivateRegion = (element: Element) => element.closest(PRIVATE_REGION) !== null || element.querySelector(PRIVATE_REGION) !== null;

export function previewRecognition(session: Session): Record<string, unknown> | null {
  const element = session.selected?.element;
  if (!element || !inDocument(element) || element.shadowRoot || touchesPrivateRegion(element)) return null;
  const ids = (element.getAttribute('aria-labelledby') ?? '').slice(0, LABELLEDBY_LENGTH).split(/\s+/).filter(Boolean);
  for (const id of ids.slice(0, LABEL_REFERENCES)) {
    const label = document.getElementById(id);
    if (label && touchesPrivateRegion(label)) return null;
  }
  const island = element.closest('astro-island');
  if (!island || island.shadowRoot) return null;
  const directive = island.getAttribute('client') ?? '';
  if (!ISLAND_DIRECTIVES.has(directive)) return null;
  const width = window.innerWidth;
  const height = window.innerHeight;
  const viewportFits = (n: number) => Number.isInteger(n) && n >= 1 && n <= VIEWPORT_LIMIT;
  if (!viewportFits(width) || !viewportFits(height)) return null;
  const result: Record<string, unknown> = {
    viewport: { width, height },
    hydration: { status: island.hasAttribute('ssr') ? 'pending' : 'ready', directive },
  };
  const marker = recognitionBoundary(island);
  if (marker) result.marker = marker;
  return result;
}

export function draftStylesheetSignature(sheet: CSSStyleSheet): string | null {
  const rules = sheet.cssRules;
  if (rules.length > SHEET_RULES) return null;
  const texts: string[] = [];
  let total = 0;
  for (const rule of Array.from(rules)) {
    total += rule.cssText.length;
    if (total > SHEET_CHARACTERS) return null;
    texts.push(rule.cssText);
  }
  return texts.join('\n');
}

function intactDraft(session: Session): boolean {
  const record = session.draft;
  const annotation = session.selected?.annotation;
  if (!record || !annotation) return false;
  const cohort = sourceCohort(annotation);
  if (!cohort || cohort.length !== record.instances.length) return false;
  const members = new Set(cohort);
  const copiesIntact = record.instances.every(
    ({ element }) => members.has(element) && element.getAttribute(MARKER_ATTRIBUTE) === record.marker && classText(element) === record.drafted,
  );
  return copiesIntact && document.adoptedStyleSheets.includes(record.sheet) && draftStylesheetSignature(record.sheet) === record.signature;
}

function clearPreviewDraft(session: Session): void {
  const record = session.draft;
  if (!record) return;
  try {
    for (const { element, original } of record.instances) {
      if (element.getAttribute(MARKER_ATTRIBUTE) !== record.marker) continue;
      if (element.getAttribute('class') === record.drafted) {
        if (original === null) element.removeAttribute('class');
        else element.setAttribute('class', original);
      }
      element.removeAttribute(MARKER_ATTRIBUTE);
    }
    if (document.adoptedStyleSheets.includes(record.sheet)) {
      document.adoptedStyleSheets = document.adoptedStyleSheets.filter((sheet) => sheet !== record.sheet);
    }
  } finally {
    session.draft = null;
  }
}

type DraftInput = { draftId?: unknown; annotation?: unknown; classValue?: unknown; css?: unknown } | null;

function applyDraft(session: Session, selected: { element: Element; annotation: Annotation }, input: DraftInput) {
  const { element, annotation } = selected;
  const wanted = input?.annotation;
  if (
    session.draft ||
    !isAnnotation(wanted) ||
    wanted.file !== annotation.file ||
    wanted.location !== annotation.location ||
    wanted.tagName !== annotation.tagName ||
    wanted.classes !== annotation.classes ||
    classText(element) !== annotation.classes ||
    typeof input?.classValue !== 'string' ||
    typeof input.css !== 'string'
  ) {
    return { status: 'stale' };
  }
  const cohort = sourceCohort(wanted);
  if (!cohort) return { status: 'too-many-instances' };
  if (!cohort.includes(element) || cohort.some((copy) => classText(copy) !== annotation.classes)) return { status: 'mixed-instances' };
  if (document.querySelector(`[${MARKER_ATTRIBUTE}]`)) return { status: 'reserved-marker' };
  if (document.adoptedStyleSheets.length > ADOPTED_SHEETS) return { status: 'styles-unavailable' };
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(input.css);
  const signature = draftStylesheetSignature(sheet);
  if (signature === null) return { status: 'styles-unavailable' };
  const scoped = annotation.classes.split(HTML_SPACE).filter((token) => SCOPED_CLASS.test(token));
  const drafted = [input.classValue, ...scoped].filter((part) => part !== '').join(' ');
  session.draft = {
    id: input.draftId,
    instances: cohort.map((copy) => ({ element: copy, original: copy.getAttribute('class') })),
    drafted,
    marker: randomUuid(),
    sheet,
    signature,
  };
  try {
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    for (const { element: copy } of session.draft.instances) {
      copy.setAttribute(MARKER_ATTRIBUTE, session.draft.marker);
      copy.setAttribute('class', drafted);
    }
    if (!intactDraft(session)) {
      clearPreviewDraft(session);
      return { status: 'stale' };
    }
  } catch (error) {
    clearPreviewDraft(session);
    throw error;
  }
  return { instances: cohort.length };
}

function previewDraft(session: Session, operation: string, input: DraftInput): unknown {
  if (operation === 'draft-clear') {
    clearPreviewDraft(session);
    return true;
  }
  const selected = session.selected;
  if (!selected || !selected.annotation || !samePreviewSource(selected.element, selected.annotation)) return null;
  if (operation === 'draft-verify') return session.draft !== null && session.draft.id === input?.draftId && intactDraft(session);
  if (operation === 'draft-apply') return applyDraft(session, { element: selected.element, annotation: selected.annotation }, input);
  return null;
}

function reconciledPreview(input: { annotation?: unknown; selector?: unknown; instances?: unknown } | null): boolean {
  const annotation = input?.annotation;
  if (!isAnnotation(annotation)) return false;
  const cohort = sourceCohort(annotation);
  if (!cohort || cohort.length === 0 || cohort.length !== input?.instances) return false;
  const members = new Set(cohort);
  const found = document.querySelectorAll(String(input.selector));
  if (found.length === 0 || !Array.from(found).every((element) => members.has(element))) return false;
  if (cohort.some((copy) => copy.hasAttribute(MARKER_ATTRIBUTE))) return false;
  const wanted = JSON.stringify(authoredClasses(annotation.classes));
  return cohort.every((copy) => JSON.stringify(authoredClasses(classText(copy))) === wanted);
}

// The observation of a trusted primary click, or null when the click is not ours to take.
function observe(event: MouseEvent): { element: Element; observation: Record<string, unknown> } | null {
  if (!event.isTrusted || event.button !== 0 || event.detail < 1) return null;
  const target = event.composedPath()[0];
  if (!isElement(target) || !inDocument(target)) return null;
  if (target.localName.includes('-') || target.shadowRoot || target.closest(UNPICKABLE)) return null;
  const selector = selectorFor(target);
  if (selector === null || selector.length > SELECTOR_LENGTH) return null;
  const rect = target.getBoundingClientRect();
  const { x, y, width, height } = rect;
  if (![x, y, width, height].every(Number.isFinite) || !(width > 0) || !(height > 0)) return null;
  const element: Record<string, unknown> = {
    tagName: target.localName,
    id: shortText(target.id, 256),
    classes: shortText(classText(target), 2048),
    width,
    height,
  };
  if (target.localName === 'input') element.inputType = (target as HTMLInputElement).type;
  element.accessibility = accessibilityFor(target);
  return { element: target, observation: { selector, bounds: { x, y, width, height }, element } };
}

function retire(session: Session): void {
  clearPreviewDraft(session);
  session.lifetime.abort();
  session.finish(null);
  if (world.quillmerePreviewSelection === session) delete world.quillmerePreviewSelection;
}

function arm(expected: string, lease: string, documentId: string): { documentId: string } {
  const current = world.quillmerePreviewSelection;
  if (current) retire(current);
  const listeners = new AbortController();
  const lifetime = new AbortController();
  let resolve: (result: PickResult | null) => void = () => {};
  const pending = new Promise<PickResult | null>((r) => (resolve = r));
  let finished = false;
  const timer = setTimeout(() => finish(null), PICK_WINDOW_MS);
  function finish(result: PickResult | null) {
    if (finished) return;
    finished = true;
    clearTimeout(timer);
    listeners.abort();
    resolve(result);
  }
  const session: Session = { lease, pending, finish, lifetime, selected: null, draft: null };
  world.quillmerePreviewSelection = session;
  window.addEventListener('pagehide', () => retire(session), { once: true, signal: lifetime.signal });
  document.addEventListener(
    'keydown',
    (event) => {
      if (!event.isTrusted || event.key !== 'Escape') return;
      event.preventDefault();
      finish(null);
    },
    { capture: true, signal: listeners.signal },
  );
  document.addEventListener(
    'click',
    (event) => {
      if (location.href !== expected || world.quillmerePreviewSelectionDocument !== documentId) {
        finish(null);
        return;
      }
      const picked = observe(event);
      if (!picked) return;
      const annotation = previewSourceAnnotation(picked.element);
      session.selected = { element: picked.element, annotation };
      if (annotation) picked.observation.annotation = annotation;
      event.preventDefault();
      event.stopImmediatePropagation();
      finish({ documentId, observation: picked.observation });
    },
    { capture: true, signal: listeners.signal },
  );
  return { documentId };
}

async function wait(session: Session, expected: string, revision: string): Promise<PickResult | null> {
  const result = await session.pending;
  if (world.quillmerePreviewSelection !== session) return null;
  if (result === null) {
    retire(session);
    return null;
  }
  if (location.href !== expected || world.quillmerePreviewSelectionDocument !== revision) return null;
  return result;
}

export async function run(expected: string, operation: string, lease: string, revision: string, input: unknown): Promise<unknown> {
  if (window.self !== window.top) return null;
  if (typeof world.quillmerePreviewSelectionDocument !== 'string') {
    Object.defineProperty(world, 'quillmerePreviewSelectionDocument', {
      value: randomUuid().replaceAll('-', ''),
      writable: false,
      configurable: false,
      enumerable: false,
    });
  }
  const documentId = world.quillmerePreviewSelectionDocument!;
  const session = world.quillmerePreviewSelection;
  const matches = session !== undefined && session.lease === lease && documentId === revision;
  if (operation === 'cancel') {
    if (matches) retire(session);
    return null;
  }
  if (location.href !== expected) return null;
  switch (operation) {
    case 'verify': {
      if (!matches || session.draft) return false;
      const selected = session.selected;
      if (!selected?.annotation) return false;
      return samePreviewSource(selected.element, selected.annotation) && classText(selected.element) === selected.annotation.classes;
    }
    case 'recognize':
      return matches && !session.draft ? previewRecognition(session) : null;
    case 'draft-reconcile':
      return reconciledPreview(input as never);
    case 'draft-apply':
    case 'draft-verify':
    case 'draft-clear':
      return matches && session.selected ? previewDraft(session, operation, input as DraftInput) : null;
    case 'wait':
      return matches ? wait(session, expected, revision) : null;
    case 'arm':
      return arm(expected, lease, documentId);
    default:
      return null;
  }
}

export function main(expected: string, operation: string, lease: string, revision: string, input: string): Promise<unknown> {
  return run(expected, operation, lease, revision, JSON.parse(input) as unknown);
}
