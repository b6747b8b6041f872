// The appearance program: how pieces of a saved page render, read by a passive reader whose page
// scripts are off. The native side runs the built text as the body of an async function with the
// arguments (expected, input) in the private world "Quillmere Passive Appearance" of the main
// frame; `input` is the request as JSON text (an object or the array form), never spliced into
// the script. The answer is the observation as JSON text, or null when the page is not the
// expected one at the expected size; a page beyond the bounds below throws.
//
// What is observed: the elements rendered from a source location, or the nodes a component call
// rendered between its two marker comments, as trees of text and elements with safe attributes
// only. Flags tell the service where the tree cannot be trusted for restyling: elements it cannot
// represent ("unsupported") and left-out data attributes that the page's CSS may select on
// ("omittedDataAttributes"), unless they are Astro's own scope attributes, which the service can
// reproduce ("requiredScopes").

const VIEWPORT_WIDTH = 1200;
const VIEWPORT_HEIGHT = 900;
// Observed nodes in all roots together, and the deepest node below a root.
const MAX_NODES = 6000;
const MAX_DEPTH = 32;
// Comments walked in search of component markers, and nodes between one call's two markers.
const MAX_COMMENTS = 8192;
const MAX_COMPONENT_NODES = 6000;
// The page's own stylesheets handed back: at most 64, of 512 KiB of UTF-8 together, and at most
// 6,000 annotated elements looked at for their style scopes.
const MAX_SHEETS = 64;
const MAX_SHEET_BYTES = 524288;
const MAX_SCOPED_ELEMENTS = 6000;
// The inventory of data attributes the page's CSS names: 16,000 sheets, rules and inline styles,
// 2,000,000 characters of CSS, 32 levels of imports and grouping rules.
const MAX_INVENTORY_ITEMS = 16000;
const MAX_INVENTORY_CHARACTERS = 2000000;
const MAX_INVENTORY_DEPTH = 32;
// Elements walked upwards when deciding whether left-out attributes may matter.
const MAX_ANCESTORS = 32;
// An icon's markup at most (characters), and the shapes a frozen icon may have.
const MAX_SVG_CHARACTERS = 262144;
const MIN_ICON_SHAPES = 1;
const MAX_ICON_SHAPES = 32;
const MAX_ICON_SIDE = 128;

const BOUNDS = 'Native appearance exceeds its bounds.';
const COMMENT_BOUNDS = 'Native component boundaries exceed their bounds.';
const COMPONENT_BOUNDS = 'Native component output exceeds its bounds.';

const COMPONENT = '@component';
const SOURCE_FILE = 'data-astro-source-file';
const SOURCE_LOCATION = 'data-astro-source-loc';
const XHTML = 'http://www.w3.org/1999/xhtml';

const MARKER = /^qm-component:(start|end):([A-Za-z0-9+/=]{1,4096})$/;
const MARKER_LOCATION = /^component:[A-Za-z_$][\w.$-]*:\d{1,8}$/;
const REVISION = /^[0-9a-f]{64}$/;
const SCOPE_TOKEN = /(?<![\w-])(?:data-astro-cid-|astro-)[a-z0-9]{8}(?![\w-])/g;
const SCOPE_ATTRIBUTE = /^data-astro-cid-[a-z0-9]{8}$/;
const SIMPLE_DATA_NAME = /^data-[A-Za-z0-9_-]+$/;
const DATA_NAME = /data-[A-Za-z0-9_-]*/gi;
const CSS_ESCAPE = /\\(?:([0-9a-fA-F]{1,6})[ \t\n\r\f]?|([^\n\r\f]))/g;
const ROOT_CLASS_RULE = /^html\.([A-Za-z0-9_-]+)\s/;
const ARIA_NAME = /^aria-[a-z0-9-]{1,64}$/;
const PLAIN_COLOUR = /^rgba?\([\d.,%\s-]*\)$/;
const DECIMAL = /^\d+(?:\.\d+)?$/;
const FRAGMENT_REFERENCE = /^#\S+$/;

const KEPT_ATTRIBUTES = new Set([
  'class', 'id', 'alt', 'title', 'width', 'height', 'role', 'type', 'placeholder', 'colspan', 'rowspan', 'datetime',
  'open', 'hidden', 'inert', 'disabled', 'checked', SOURCE_FILE, SOURCE_LOCATION,
]);
const LEFT_OUT_ELEMENTS = new Set([
  'script', 'style', 'link', 'meta', 'noscript', 'template', 'iframe', 'object', 'embed', 'astro-dev-toolbar',
]);
const ASTRO_WRAPPERS = new Set(['astro-island', 'astro-slot', 'astro-static-slot']);
const CHILDLESS = new Set(['svg', 'textarea']);
const SVG_REMOVED = new Set(['script', 'foreignobject', 'iframe', 'style']);
const ICON_SHAPES = new Set(['path', 'circle', 'ellipse', 'rect', 'line', 'polyline', 'polygon']);
const ICON_PAINT = [
  'fill-opacity', 'fill-rule', 'stroke-width', 'stroke-opacity', 'stroke-linecap', 'stroke-linejoin',
  'stroke-dasharray', 'stroke-dashoffset', 'opacity',
];

type Locator = { file: string; location: string; tag: string; revision: string | null };
type Marker = { start: boolean; file: string; location: string; revision: string };
type Scope = { file: string; location: string; tag: string; tokens: string[] };
type PageStyles = { stylesheets: { id: string | null; href: string | null; text: string }[]; scopes: Scope[] };
type ObservedElement = {
  tag: string;
  file: string;
  location: string;
  attributes: Record<string, string>;
  svg?: string;
  svgIcon?: boolean;
  unsupported?: boolean;
  omittedDataAttributes?: boolean;
  requiredScopes?: number[];
  children: Observed[];
};
type ComponentNode = {
  tag: typeof COMPONENT;
  file: string;
  location: string;
  revision: string;
  attributes: Record<string, never>;
  children: Observed[];
};
type Observed = string | ObservedElement | ComponentNode;

const isElement = (node: Node): node is Element => node.nodeType === Node.ELEMENT_NODE;
const key = (...parts: string[]) => JSON.stringify(parts);

// The request in either form: an object, or the array of its members in order.
function locatorOf(value: unknown): Locator {
  const [file, location, tag, revision] = Array.isArray(value)
    ? value
    : [(value as Locator).file, (value as Locator).location, (value as Locator).tag, (value as Locator).revision];
  return { file: String(file), location: String(location), tag: String(tag), revision: revision == null ? null : String(revision) };
}

function requestOf(input: unknown): { locators: Locator[]; styles: boolean; projectedRootClass: string | null } {
  const value = typeof input === 'string' ? (JSON.parse(input) as unknown) : input;
  const record = value as { locators?: unknown; styles?: unknown; projectedRootClass?: unknown };
  const [locators, styles, rootClass] = Array.isArray(value)
    ? value
    : [record.locators, record.styles, record.projectedRootClass];
  return {
    locators: (locators as unknown[]).map(locatorOf),
    styles: styles === true,
    projectedRootClass: typeof rootClass === 'string' ? rootClass : null,
  };
}

// --- component markers ---

export function markerOf(text: string): Marker | null {
  const match = MARKER.exec(text);
  if (!match) return null;
  let parsed: unknown;
  try {
    const bytes = Uint8Array.from(atob(match[2]!), (c) => c.charCodeAt(0));
    parsed = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return null;
  const { file, location, revision } = parsed as Record<string, unknown>;
  if (typeof file !== 'string' || file.length === 0 || file.length > 4096 || file.includes('\0')) return null;
  if (typeof location !== 'string' || location.length > 128 || !MARKER_LOCATION.test(location)) return null;
  if (typeof revision !== 'string' || !REVISION.test(revision)) return null;
  return { start: match[1] === 'start', file, location, revision };
}

// --- the page's styles ---

function sheetText(sheet: CSSStyleSheet): string {
  const text = Array.from(sheet.cssRules, (rule) => rule.cssText).join('\n');
  const media = sheet.media.mediaText;
  return text && media && media !== 'all' ? `@media ${media} {\n${text}\n}` : text;
}

function pageStyles(): PageStyles | null {
  const stylesheets: PageStyles['stylesheets'] = [];
  let bytes = 0;
  const encoder = new TextEncoder();
  for (const sheet of Array.from(document.styleSheets)) {
    const owner = sheet.ownerNode;
    if (sheet.disabled || !owner || !isElement(owner) || owner.namespaceURI !== XHTML) continue;
    if (owner.localName !== 'style' && owner.localName !== 'link') continue;
    if (sheet.href !== null && new URL(sheet.href).origin !== location.origin) continue;
    const text = sheetText(sheet);
    if (!text) continue;
    bytes += encoder.encode(text).length;
    if (bytes > MAX_SHEET_BYTES || stylesheets.length === MAX_SHEETS) return null;
    stylesheets.push({ id: owner.getAttribute('data-vite-dev-id'), href: sheet.href, text });
  }
  const tokens = new Set<string>();
  for (const { text } of stylesheets) for (const [token] of text.matchAll(SCOPE_TOKEN)) tokens.add(token);
  try {
    return { stylesheets, scopes: tokens.size ? scopesOf(tokens) : [] };
  } catch {
    return null;
  }
}

// The scope tokens each annotated (file, location, tag) carries; a key seen with two different
// sets has none that can be trusted.
function scopesOf(tokens: Set<string>): Scope[] {
  const annotated = document.querySelectorAll(`[${SOURCE_FILE}][${SOURCE_LOCATION}]`);
  if (annotated.length > MAX_SCOPED_ELEMENTS) throw new RangeError(BOUNDS);
  const found = new Map<string, Scope | null>();
  for (const element of Array.from(annotated)) {
    const names = new Set<string>();
    for (const name of element.getAttributeNames()) if (tokens.has(name)) names.add(name);
    for (const name of Array.from(element.classList)) if (tokens.has(name)) names.add(name);
    const scope: Scope = {
      file: element.getAttribute(SOURCE_FILE)!,
      location: element.getAttribute(SOURCE_LOCATION)!,
      tag: element.localName,
      tokens: [...names].sort(),
    };
    const id = key(scope.file, scope.location, scope.tag);
    const earlier = found.get(id);
    if (earlier === undefined) found.set(id, scope);
    else if (earlier !== null && key(...earlier.tokens) !== key(...scope.tokens)) found.set(id, null);
  }
  return [...found.values()].filter((scope): scope is Scope => scope !== null && scope.tokens.length > 0);
}

// --- the inventory of data attributes the page's CSS names ---

function decodeEscapes(text: string): string {
  return text.replace(CSS_ESCAPE, (_, hex: string | undefined, other: string | undefined) => {
    if (hex === undefined) return other!;
    const code = parseInt(hex, 16);
    return code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? '\ufffd' : String.fromCodePoint(code);
  });
}

class Inventory {
  readonly names = new Set<string>();
  private items = 0;
  private characters = 0;
  private readonly sheets = new Set<CSSStyleSheet>();
  private readonly projected: Set<string> | null;

  constructor(projectedRootClass: string | null) {
    const root = document.documentElement;
    const standards = document.compatMode === 'CSS1Compat' && root?.localName === 'html' && root.namespaceURI === XHTML;
    this.projected =
      projectedRootClass !== null && standards && document instanceof HTMLDocument
        ? new Set(projectedRootClass.split(/\s+/).filter(Boolean))
        : null;
  }

  private count(): void {
    if (++this.items > MAX_INVENTORY_ITEMS) throw new RangeError(BOUNDS);
  }

  private scan(text: string, countOnly = false): void {
    this.characters += text.length;
    if (this.characters > MAX_INVENTORY_CHARACTERS) throw new RangeError(BOUNDS);
    if (countOnly) return;
    for (const [name] of decodeEscapes(text).matchAll(DATA_NAME)) this.names.add(name.toLowerCase());
  }

  // A rule for a root class that the projected design will not carry cannot select anything then.
  private skipped(rule: CSSStyleRule): boolean {
    if (!this.projected || (rule.cssRules?.length ?? 0) > 0 || rule.selectorText.includes(',')) return false;
    const match = ROOT_CLASS_RULE.exec(rule.selectorText);
    if (!match) return false;
    const name = match[1]!;
    return !document.documentElement.classList.contains(name) && !this.projected.has(name);
  }

  sheet(sheet: CSSStyleSheet, depth: number): void {
    if (this.sheets.has(sheet)) return;
    this.sheets.add(sheet);
    this.count();
    this.rules(sheet.cssRules, depth);
  }

  private rules(rules: CSSRuleList, depth: number): void {
    if (depth > MAX_INVENTORY_DEPTH) throw new RangeError(BOUNDS);
    for (const rule of Array.from(rules)) {
      this.count();
      if (rule instanceof CSSImportRule) {
        if (!rule.styleSheet) throw new RangeError(BOUNDS);
        this.scan(rule.cssText);
        this.sheet(rule.styleSheet, depth + 1);
      } else if (rule instanceof CSSStyleRule) {
        this.scan(rule.cssText, this.skipped(rule));
      } else if (rule instanceof CSSMediaRule) {
        this.scan(rule.media.mediaText);
        this.rules(rule.cssRules, depth + 1);
      } else if (rule instanceof CSSSupportsRule) {
        this.scan(rule.conditionText);
        this.rules(rule.cssRules, depth + 1);
      } else if (typeof CSSLayerBlockRule !== 'undefined' && rule instanceof CSSLayerBlockRule) {
        this.scan(rule.name);
        this.rules(rule.cssRules, depth + 1);
      } else {
        this.scan(rule.cssText);
      }
    }
  }

  inline(): void {
    for (const element of Array.from(document.querySelectorAll('[style]'))) {
      this.count();
      this.scan(element.getAttribute('style') ?? '');
    }
  }
}

// --- the observation ---

class Observer {
  private nodes = 0;
  private inventory: Set<string> | null | undefined;
  private readonly scopeIndex = new Map<string, number>();
  private readonly canvas: CanvasRenderingContext2D | null;

  constructor(
    private readonly scopes: Scope[],
    private readonly projectedRootClass: string | null,
  ) {
    scopes.forEach((scope, index) => this.scopeIndex.set(key(scope.file, scope.location, scope.tag), index));
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    this.canvas = canvas.getContext('2d', { willReadFrequently: true });
  }

  // The data attribute names the page's CSS names; null when they could not all be read.
  private styleNames(): Set<string> | null {
    if (this.inventory !== undefined) return this.inventory;
    try {
      const inventory = new Inventory(this.projectedRootClass);
      for (const sheet of Array.from(document.styleSheets)) inventory.sheet(sheet, 0);
      for (const sheet of document.adoptedStyleSheets ?? []) inventory.sheet(sheet, 0);
      inventory.inline();
      this.inventory = inventory.names;
    } catch {
      this.inventory = null;
    }
    return this.inventory;
  }

  private mayAffectStyling(name: string): boolean {
    const names = this.styleNames();
    return names === null || !SIMPLE_DATA_NAME.test(name) || names.has(name.toLowerCase());
  }

  // The data attributes the observation leaves out, as far as they may matter for styling.
  private leftOut(element: Element, svg: boolean): string[] {
    return element
      .getAttributeNames()
      .filter((name) => name.toLowerCase().startsWith('data-') && name !== SOURCE_FILE && name !== SOURCE_LOCATION)
      .filter((name) => !(svg && SCOPE_ATTRIBUTE.test(name)))
      .filter((name) => this.mayAffectStyling(name));
  }

  // Whether the element and its ancestors carry left-out attributes that only their own Astro
  // scopes explain: the scopes needed, or null when something else may be selected on.
  private requiredScopes(element: Element): Set<number> | null {
    const required = new Set<number>();
    let current: Element | null = element;
    for (let walked = 0; current; walked++, current = current.parentElement) {
      if (walked === MAX_ANCESTORS) return null;
      const svg = current.localName === 'svg';
      const names = this.leftOut(current, svg);
      if (names.length === 0) continue;
      const index = this.scopeIndex.get(
        key(current.getAttribute(SOURCE_FILE) ?? '', current.getAttribute(SOURCE_LOCATION) ?? '', current.localName),
      );
      const scope = index === undefined ? undefined : this.scopes[index];
      const owner = current;
      const explained = (name: string) =>
        SCOPE_ATTRIBUTE.test(name) && owner.getAttribute(name) === '' && scope !== undefined && scope.tokens.includes(name);
      if (index === undefined || !names.every(explained)) return null;
      required.add(index);
    }
    return required;
  }

  // A colour as a frozen icon keeps it: "none" and plain rgb texts as they are, anything else
  // painted once and read back; null for a reference or no colour at all.
  private paint(value: string): string | null {
    if (value === 'none' || PLAIN_COLOUR.test(value)) return value;
    const context = this.canvas;
    if (value.includes('url(') || !context) return null;
    context.fillStyle = '#010203';
    context.fillStyle = value;
    const first = context.fillStyle;
    context.fillStyle = '#040506';
    context.fillStyle = value;
    if (context.fillStyle !== first) return null;
    context.clearRect(0, 0, 1, 1);
    context.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
    return `rgba(${r},${g},${b},${(a! / 255).toFixed(3)})`;
  }

  // Freezes the clone of an icon when the icon qualifies: every shape gets its computed paint.
  private freeze(svg: Element, clone: Element): boolean {
    if (svg.getAttribute('aria-hidden') !== 'true') return false;
    for (const side of ['width', 'height']) {
      const text = svg.getAttribute(side) ?? '';
      const size = Number(text);
      if (!DECIMAL.test(text) || !(size > 0) || size > MAX_ICON_SIDE) return false;
    }
    const shapes = Array.from(svg.querySelectorAll('*'));
    const copies = Array.from(clone.querySelectorAll('*'));
    if (shapes.length < MIN_ICON_SHAPES || shapes.length > MAX_ICON_SHAPES || copies.length !== shapes.length) return false;
    const painted: { fill: string; stroke: string; style: CSSStyleDeclaration }[] = [];
    for (const shape of shapes) {
      if (!ICON_SHAPES.has(shape.localName)) return false;
      const style = getComputedStyle(shape);
      const mask = style.getPropertyValue('mask-image') || style.getPropertyValue('-webkit-mask-image') || 'none';
      if (style.display === 'none' || style.visibility !== 'visible') return false;
      if (style.getPropertyValue('clip-path') !== 'none' || mask !== 'none') return false;
      if (style.filter !== 'none' || style.transform !== 'none') return false;
      const fill = this.paint(style.getPropertyValue('fill'));
      const stroke = this.paint(style.getPropertyValue('stroke'));
      if (fill === null || stroke === null) return false;
      painted.push({ fill, stroke, style });
    }
    copies.forEach((copy, i) => {
      const { fill, stroke, style } = painted[i]!;
      copy.setAttribute('fill', fill);
      copy.setAttribute('stroke', stroke);
      for (const name of ICON_PAINT) {
        const value = style.getPropertyValue(name);
        if (value) copy.setAttribute(name, value);
      }
    });
    clone.removeAttribute('fill');
    clone.removeAttribute('stroke');
    return true;
  }

  // The icon's markup, cleaned so that whoever renders it gets no script, no foreign content and
  // nothing that reaches outside the icon: links and references only to fragments of the document,
  // and no animation that could change one.
  private svg(element: Element, observed: ObservedElement): void {
    const clone = element.cloneNode(true) as Element;
    for (const inner of Array.from(clone.querySelectorAll('*'))) {
      if (SVG_REMOVED.has(inner.localName.toLowerCase())) inner.remove();
    }
    let styled = false;
    for (const inner of [clone, ...Array.from(clone.querySelectorAll('*'))]) {
      const name = inner.localName.toLowerCase();
      const target = (inner.getAttribute('attributeName') ?? '').trim().toLowerCase();
      if ((name === 'animate' || name === 'set') && (target === 'href' || target === 'xlink:href')) {
        inner.remove();
        continue;
      }
      for (const attribute of Array.from(inner.attributes)) {
        const lower = attribute.name.toLowerCase();
        if (lower.startsWith('data-') && !SCOPE_ATTRIBUTE.test(attribute.name) && this.mayAffectStyling(attribute.name)) {
          styled = true;
        }
        const reference = attribute.localName === 'href' && !FRAGMENT_REFERENCE.test(attribute.value);
        if (lower.startsWith('on') || lower === 'class' || lower === 'style' || lower.startsWith('data-') || reference) {
          inner.removeAttributeNode(attribute);
        }
      }
    }
    const frozen = this.freeze(element, clone);
    const markup = clone.outerHTML;
    if (markup.length <= MAX_SVG_CHARACTERS) {
      observed.svg = frozen ? markup : markup.replaceAll('currentColor', getComputedStyle(element).color);
    }
    observed.svgIcon = frozen;
    if (frozen) return;
    const required = this.requiredScopes(element);
    observed.omittedDataAttributes = styled || required === null;
    if (!styled && required && required.size) observed.requiredScopes = [...required].sort((a, b) => a - b);
  }

  node(node: Node, depth: number): Observed | undefined {
    if (node.nodeType === Node.COMMENT_NODE) return undefined;
    if (++this.nodes > MAX_NODES || depth > MAX_DEPTH) throw new RangeError(BOUNDS);
    if (node.nodeType === Node.TEXT_NODE) return (node as Text).data;
    if (!isElement(node)) return undefined;
    const tag = node.localName;
    if (LEFT_OUT_ELEMENTS.has(tag)) return undefined;
    if (tag === 'input' && /^(hidden|password)$/i.test(node.getAttribute('type') ?? '')) return undefined;
    const attributes: Record<string, string> = {};
    for (const { name, value } of Array.from(node.attributes)) {
      if (KEPT_ATTRIBUTES.has(name) || ARIA_NAME.test(name)) attributes[name] = value;
      else if (name === 'src' && tag === 'img') attributes[name] = (node as HTMLImageElement).currentSrc || value;
    }
    const observed: ObservedElement = {
      tag,
      file: node.getAttribute(SOURCE_FILE) ?? '',
      location: node.getAttribute(SOURCE_LOCATION) ?? '',
      attributes,
      children: [],
    };
    if (tag === 'svg') this.svg(node, observed);
    observed.unsupported = ASTRO_WRAPPERS.has(tag)
      ? getComputedStyle(node).display !== 'contents'
      : node.hasAttribute('style') || node.shadowRoot !== null || tag.includes('-') || tag === 'canvas';
    if (tag !== 'svg') {
      const required = this.requiredScopes(node);
      observed.omittedDataAttributes = required === null;
      if (required && required.size) observed.requiredScopes = [...required].sort((a, b) => a - b);
    }
    const hidden = node.getAttribute('hidden');
    const deferred = node.hasAttribute('data-qm-plotweave-deferred') && hidden !== null && hidden.toLowerCase() !== 'until-found';
    if (!CHILDLESS.has(tag) && !deferred) observed.children = this.list(node.childNodes, depth + 1);
    return observed;
  }

  list(nodes: Iterable<Node>, depth: number): Observed[] {
    const out: Observed[] = [];
    for (const child of nodes) {
      const observed = this.node(child, depth);
      if (observed !== undefined) out.push(observed);
    }
    return out;
  }
}

// The output of every requested component call, in the order of its end markers; calls whose
// markers do not pair up under one parent are invalid.
function componentCalls(locators: Locator[], observer: Observer) {
  const requested = new Set(locators.filter((l) => l.tag === COMPONENT).map((l) => key(l.file, l.revision!, l.location)));
  const calls = new Map<string, ComponentNode[]>();
  const invalid = new Set<string>();
  const occurred = new Set<string>();
  const present = new Set<string>();
  if (requested.size === 0) return { calls, invalid, occurred, present };
  const open = new Map<string, Comment[]>();
  const walker = document.createTreeWalker(document, NodeFilter.SHOW_COMMENT);
  for (let walked = 0, comment = walker.nextNode() as Comment | null; comment; comment = walker.nextNode() as Comment | null) {
    if (++walked > MAX_COMMENTS) throw new RangeError(COMMENT_BOUNDS);
    const marker = markerOf(comment.data);
    if (!marker) continue;
    present.add(key(marker.file, marker.revision));
    const id = key(marker.file, marker.revision, marker.location);
    if (!requested.has(id)) continue;
    occurred.add(id);
    const starts = open.get(id) ?? [];
    if (marker.start) {
      open.set(id, [...starts, comment]);
      continue;
    }
    const start = starts.pop();
    if (!start || start.parentNode !== comment.parentNode) {
      invalid.add(id);
      continue;
    }
    const between: Node[] = [];
    for (let node = start.nextSibling; node && node !== comment; node = node.nextSibling) {
      if (between.length === MAX_COMPONENT_NODES) throw new RangeError(COMPONENT_BOUNDS);
      between.push(node);
    }
    const call: ComponentNode = {
      tag: COMPONENT,
      file: marker.file,
      location: marker.location,
      revision: marker.revision,
      attributes: {},
      children: observer.list(between, 0),
    };
    calls.set(id, [...(calls.get(id) ?? []), call]);
  }
  for (const [id, starts] of open) if (starts.length > 0) invalid.add(id);
  return { calls, invalid, occurred, present };
}

export function observe(locators: Locator[], styles: boolean, projectedRootClass: string | null): string {
  const sheets = styles ? pageStyles() : null;
  const observer = new Observer(sheets?.scopes ?? [], projectedRootClass);
  const components = componentCalls(locators, observer);
  const annotated = new Map<string, Element[]>();
  if (locators.some((l) => l.tag !== COMPONENT)) {
    for (const element of Array.from(document.querySelectorAll(`[${SOURCE_FILE}]`))) {
      const id = key(element.getAttribute(SOURCE_FILE)!, element.getAttribute(SOURCE_LOCATION) ?? '', element.localName);
      annotated.set(id, [...(annotated.get(id) ?? []), element]);
    }
  }
  const roots = locators.map((locator): Observed[] => {
    if (locator.tag !== COMPONENT) {
      return observer.list(annotated.get(key(locator.file, locator.location, locator.tag)) ?? [], 0);
    }
    const id = key(locator.file, locator.revision!, locator.location);
    if (components.invalid.has(id)) return [];
    const calls = components.calls.get(id);
    if (calls) return calls;
    if (!components.occurred.has(id) && components.present.has(key(locator.file, locator.revision!))) {
      return [{ tag: COMPONENT, file: locator.file, location: locator.location, revision: locator.revision!, attributes: {}, children: [] }];
    }
    return [];
  });
  return JSON.stringify(styles ? { roots, pageStyles: sheets } : roots);
}

export function main(expected: string, input: unknown): string | null {
  if (location.href !== expected || innerWidth !== VIEWPORT_WIDTH || innerHeight !== VIEWPORT_HEIGHT) return null;
  for (const animation of document.getAnimations()) {
    animation.pause();
    animation.currentTime = 0;
  }
  const request = requestOf(input);
  return observe(request.locators, request.styles, request.projectedRootClass);
}
