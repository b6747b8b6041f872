// Static SVG pictures. A picture is read under a strict allow-list and written back in one normal
// form, or refused whole with one of four coded messages. Boards store SVG pictures only in this
// form, and a stored picture is trusted only when normalising it gives the same text back, so the
// normal form must be a fixed point: normalising it again returns it unchanged.

import { utf8Length } from '../checks/value';

export const SVG_SIZE = '[STATIC_SVG_SIZE] Choose an SVG smaller than 1 MB.';
export const SVG_UNSAFE =
  '[STATIC_SVG_UNSAFE] Use a static SVG without scripts, animation or external resources. Export a simplified SVG and paste again.';
export const SVG_XML = '[STATIC_SVG_XML] This SVG contains an invalid character reference. Export it again as SVG.';
export const SVG_DIMENSIONS = '[STATIC_SVG_DIMENSIONS] Choose an SVG under 40 megapixels and 20,000 pixels per side.';

export const SVG_NAMESPACE = 'http://www.w3.org/2000/svg';

const MAX_BYTES = 1_000_000;
const MAX_ELEMENTS = 5000;
const MAX_OPEN = 32;
const MAX_VALUE = 100_000;
const MAX_WEIGHT = 20_000;
const MAX_SIDE = 20_000;
const MAX_PIXELS = 40_000_000;
const WRITTEN_SIDE = 1600;

const ELEMENTS = new Set([
  'svg', 'g', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'defs', 'linearGradient',
  'radialGradient', 'stop', 'clipPath', 'mask', 'title', 'desc', 'text', 'tspan', 'style',
]);
const TEXT_HOLDERS = new Set(['title', 'desc', 'text', 'tspan', 'style']);
const REFERABLE = new Set(['linearGradient', 'radialGradient', 'clipPath', 'mask']);

const PRESENTATION = new Set([
  'fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-opacity', 'stroke-linecap', 'stroke-linejoin',
  'stroke-miterlimit', 'stroke-dasharray', 'stroke-dashoffset', 'opacity', 'color', 'stop-color', 'stop-opacity',
  'clip-path', 'clip-rule', 'mask', 'display', 'visibility', 'font-family', 'font-size', 'font-weight', 'font-style',
  'text-anchor', 'dominant-baseline', 'letter-spacing', 'word-spacing', 'paint-order', 'vector-effect',
]);
const ATTRIBUTES = new Set([
  'id', 'class', 'viewBox', 'preserveAspectRatio', 'x', 'y', 'x1', 'y1', 'x2', 'y2', 'width', 'height', 'cx', 'cy',
  'r', 'rx', 'ry', 'd', 'points', 'transform', 'gradientTransform', 'gradientUnits', 'spreadMethod', 'offset', 'fx',
  'fy', 'fr', 'clipPathUnits', 'maskUnits', 'maskContentUnits', 'dx', 'dy', 'rotate', 'textLength', 'lengthAdjust',
  ...PRESENTATION,
]);
const EXEMPT = new Set(['d', 'points', 'transform', 'gradientTransform', 'viewBox', 'id', 'class']);

// The markup itself is XML, whose white space is these four characters; style sheets also know
// the form feed. Wider white space is not a separator anywhere in a picture.
const XML_SPACE = /^[ \t\r\n]*$/;
const CSS_RUNS = /[ \t\n\f\r]+/g;

const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;
const XML_DECLARATION =
  /^<\?xml[ \t\r\n]+version=(["'])1\.0\1(?:[ \t\r\n]*encoding=(["'])UTF-8\2)?(?:[ \t\r\n]*standalone=(["'])(?:yes|no)\3)?[ \t\r\n]*\?>\s*/i;
const EVENT_ATTRIBUTE = /\son[\w:-]+\s*=/i;
const FORBIDDEN_MARKUP = ['<!doctype', '<!entity', '<?', '<script'];

const OPEN_TAG = /<([A-Za-z][A-Za-z0-9]*)/y;
const CLOSE_TAG = /<\/([A-Za-z][A-Za-z0-9]*)[ \t\r\n]*>/y;
const ATTRIBUTE = /[ \t\r\n]+([A-Za-z_][A-Za-z0-9_.:-]*)[ \t\r\n]*=[ \t\r\n]*(?:"([^"<]*)"|'([^'<]*)')/y;
const TAG_END = /[ \t\r\n]*(\/?>)/y;

const CHARACTER_REFERENCE = /&(?:(amp|lt|gt|quot|apos)|#([0-9]+)|#x([0-9a-fA-F]+));/y;
const NAMED = new Map([['amp', '&'], ['lt', '<'], ['gt', '>'], ['quot', '"'], ['apos', "'"]]);

const LOCAL_REFERENCE = /url\([ \t\n\f\r]*["']?#([A-Za-z0-9_.-]+)["']?[ \t\n\f\r]*\)/gi;
const VALUE_CHARACTERS = /^[A-Za-z0-9_ \t\n\f\r#.,%()+/"'-]*$/;
// A whole word before "(": the look-behind keeps a long word from being rescanned from each of
// its characters.
const FUNCTION_WORD = /(?<![A-Za-z0-9_])([A-Za-z0-9_]+)\(/g;
const FUNCTIONS = new Set(['rgb', 'rgba', 'hsl', 'hsla']);

const RULE = /([^{}]*)\{([^{}]*)\}/y;
const SELECTOR = /^[A-Za-z0-9_.#*, >+~-]*$/;
const DECLARATION = /^[ \t\n\f\r]*([A-Za-z-]+)[ \t\n\f\r]*:([\s\S]*)$/;

const NUMBER = /^[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$/;
const VIEW_BOX_SEPARATOR = /[ \t\n\f\r]*,[ \t\n\f\r]*|[ \t\n\f\r]+/;
const LENGTH = /^([0-9]+(?:\.[0-9]+)?|\.[0-9]+)(px|pt|in|cm|mm)?$/;
const UNIT_PIXELS = new Map([['', 1], ['px', 1], ['pt', 96 / 72], ['in', 96], ['cm', 96 / 2.54], ['mm', 96 / 25.4]]);

const ESCAPES = new Map([['&', '&amp;'], ['<', '&lt;'], ['>', '&gt;'], ['"', '&quot;']]);

interface SvgElement {
  name: string;
  attributes: [string, string][];
  children: (SvgElement | string)[];
}

function refuse(message: string = SVG_UNSAFE): never {
  throw new Error(message);
}

function hasForbiddenMarkup(text: string): boolean {
  const lower = text.toLowerCase();
  return FORBIDDEN_MARKUP.some((pattern) => lower.includes(pattern)) || EVENT_ATTRIBUTE.test(text);
}

const isCssSpace = (unit: number): boolean => unit === 32 || unit === 9 || unit === 10 || unit === 12 || unit === 13;

// Trimmed by index: a pattern anchored at the end is retried from every character of an inner
// white-space run, which makes a long run quadratic.
function cssTrim(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isCssSpace(text.charCodeAt(start))) start++;
  while (end > start && isCssSpace(text.charCodeAt(end - 1))) end--;
  return start === 0 && end === text.length ? text : text.slice(start, end);
}

// The sheet without its comments, each from "/*" to the first "*/" after it. An unterminated
// comment and everything after it stay, as they are no comment; they are found once rather than
// rescanned from every later "/*".
function stripComments(sheet: string): string {
  let written = '';
  let at = 0;
  for (;;) {
    const open = sheet.indexOf('/*', at);
    if (open < 0) break;
    const close = sheet.indexOf('*/', open + 2);
    if (close < 0) break;
    written += sheet.slice(at, open);
    at = close + 2;
  }
  return at === 0 ? sheet : written + sheet.slice(at);
}

function isAllowedCodePoint(code: number): boolean {
  if (code === 9 || code === 10 || code === 13) return true;
  return code >= 32 && code <= 0x10ffff && code !== 127 && !(code >= 0xd800 && code <= 0xdfff);
}

/** Text with its character references replaced by their characters. */
function decodeReferences(raw: string): string {
  let at = raw.indexOf('&');
  if (at < 0) return raw;
  let out = raw.slice(0, at);
  while (at >= 0) {
    CHARACTER_REFERENCE.lastIndex = at;
    const match = CHARACTER_REFERENCE.exec(raw);
    if (!match) refuse(SVG_XML);
    if (match[1] !== undefined) out += NAMED.get(match[1]);
    else {
      const code = match[2] !== undefined ? Number.parseInt(match[2], 10) : Number.parseInt(match[3]!, 16);
      if (!isAllowedCodePoint(code)) refuse(SVG_XML);
      out += String.fromCodePoint(code);
    }
    const next = raw.indexOf('&', CHARACTER_REFERENCE.lastIndex);
    out += raw.slice(CHARACTER_REFERENCE.lastIndex, next < 0 ? raw.length : next);
    at = next;
  }
  return out;
}

/** A presentation value: local references aside, plain CSS words, numbers and colour functions. */
function passesValueCheck(value: string): boolean {
  const plain = value.replace(LOCAL_REFERENCE, 'none');
  if (!VALUE_CHARACTERS.test(plain)) return false;
  for (const match of plain.matchAll(FUNCTION_WORD)) if (!FUNCTIONS.has(match[1]!.toLowerCase())) return false;
  return true;
}

/** Declarations written as property ":" value joined by ";", or a refusal. */
function normaliseDeclarations(text: string): string {
  const written: string[] = [];
  for (const part of text.split(';')) {
    if (cssTrim(part) === '') continue;
    const match = DECLARATION.exec(part);
    if (!match) refuse();
    const property = match[1]!.toLowerCase();
    const value = cssTrim(match[2]!);
    if (!PRESENTATION.has(property) || !passesValueCheck(value)) refuse();
    written.push(`${property}:${value}`);
  }
  return written.join(';');
}

/**
 * A style sheet as its rules, each written as selector "{" declarations "}". The rules are joined
 * with nothing between them and each selector has its white space trimmed and collapsed, so the
 * white space that stood between rules never reaches the normal form and a second pass writes the
 * same sheet.
 */
function normaliseStyleSheet(text: string): string {
  const sheet = cssTrim(stripComments(text));
  let written = '';
  let at = 0;
  while (at < sheet.length) {
    RULE.lastIndex = at;
    const match = RULE.exec(sheet);
    if (!match) refuse();
    const selector = cssTrim(match[1]!).replace(CSS_RUNS, ' ');
    if (!SELECTOR.test(selector)) refuse();
    written += `${selector}{${normaliseDeclarations(match[2]!)}}`;
    at = RULE.lastIndex;
  }
  return written;
}

/** Reads the attributes of one tag from `at`; returns them with the end of the tag. */
function readAttributes(text: string, at: number, isRoot: boolean): { attributes: [string, string][]; end: number; empty: boolean } {
  const attributes: [string, string][] = [];
  const seen = new Set<string>();
  for (;;) {
    ATTRIBUTE.lastIndex = at;
    const match = ATTRIBUTE.exec(text);
    if (!match) break;
    at = ATTRIBUTE.lastIndex;
    const name = match[1]!;
    if (seen.has(name)) refuse();
    seen.add(name);
    const value = decodeReferences(match[2] ?? match[3]!).replace(/[\t\r\n]/g, ' ');
    if (/^on/i.test(name) || name === 'href' || name === 'xlink:href' || value.length > MAX_VALUE) refuse();
    if (name === 'xmlns') {
      if (value !== SVG_NAMESPACE) refuse();
      if (isRoot) attributes.push([name, value]);
    } else if (name === 'style') {
      attributes.push([name, normaliseDeclarations(value)]);
    } else if (ATTRIBUTES.has(name)) {
      if (!EXEMPT.has(name) && !passesValueCheck(value)) refuse();
      attributes.push([name, value]);
    }
  }
  TAG_END.lastIndex = at;
  const end = TAG_END.exec(text);
  if (!end) refuse();
  return { attributes, end: TAG_END.lastIndex, empty: end[1] === '/>' };
}

/** The element tree of the picture under the allow-list. */
function scan(text: string): SvgElement {
  const open: SvgElement[] = [];
  let root: SvgElement | undefined;
  let elements = 0;
  let at = 0;
  const addText = (content: string): void => {
    const parent = open[open.length - 1];
    if (parent && TEXT_HOLDERS.has(parent.name)) {
      if (content !== '') parent.children.push(content);
    } else if (!XML_SPACE.test(content)) refuse();
  };
  while (at < text.length) {
    if (text.startsWith('<!--', at)) {
      const end = text.indexOf('-->', at + 4);
      if (end < 0 || text.slice(at + 4, end).includes('--')) refuse();
      at = end + 3;
    } else if (text.startsWith('<![CDATA[', at)) {
      const end = text.indexOf(']]>', at + 9);
      if (end < 0) refuse();
      addText(text.slice(at + 9, end));
      at = end + 3;
    } else if (text.startsWith('</', at)) {
      CLOSE_TAG.lastIndex = at;
      const match = CLOSE_TAG.exec(text);
      if (!match || open.length === 0 || open[open.length - 1]!.name !== match[1]) refuse();
      open.pop();
      at = CLOSE_TAG.lastIndex;
    } else if (text[at] === '<') {
      OPEN_TAG.lastIndex = at;
      const match = OPEN_TAG.exec(text);
      if (!match) refuse();
      const name = match[1]!;
      const parent = open[open.length - 1];
      if (!ELEMENTS.has(name) || ++elements > MAX_ELEMENTS || open.length >= MAX_OPEN) refuse();
      if (root === undefined ? name !== 'svg' : parent === undefined || name === 'svg' || parent.name === 'style') refuse();
      const tag = readAttributes(text, OPEN_TAG.lastIndex, root === undefined);
      const element: SvgElement = { name, attributes: tag.attributes, children: [] };
      if (parent) parent.children.push(element);
      else root = element;
      if (!tag.empty) open.push(element);
      at = tag.end;
    } else {
      let end = text.indexOf('<', at);
      if (end < 0) end = text.length;
      const raw = text.slice(at, end);
      if (raw.includes(']]>')) refuse();
      addText(decodeReferences(raw));
      at = end;
    }
  }
  if (!root || open.length > 0) refuse();
  return root;
}

function* elementsOf(element: SvgElement): Generator<SvgElement> {
  yield element;
  for (const child of element.children) if (typeof child !== 'string') yield* elementsOf(child);
}

/** The elements that an element's attribute values and text name by local reference. */
function referencedElements(element: SvgElement, ids: ReadonlyMap<string, SvgElement>): SvgElement[] {
  const sources = [...element.attributes.map(([, value]) => value), ...element.children.filter((child) => typeof child === 'string')];
  const targets: SvgElement[] = [];
  for (const source of sources) {
    for (const match of source.matchAll(LOCAL_REFERENCE)) {
      const target = ids.get(match[1]!);
      if (!target || !REFERABLE.has(target.name)) refuse();
      targets.push(target);
    }
  }
  return targets;
}

/**
 * Distinct ids, and a reference-weighted size within bounds: an element weighs 1, plus its child
 * elements, plus every element its local references name. Weighed without recursion, since a
 * chain of references may be thousands of elements long.
 */
function checkReferences(root: SvgElement): void {
  const ids = new Map<string, SvgElement>();
  for (const element of elementsOf(root)) {
    for (const [name, value] of element.attributes) {
      if (name !== 'id') continue;
      if (ids.has(value)) refuse();
      ids.set(value, element);
    }
  }
  const weights = new Map<SvgElement, number>();
  const weighing = new Set<SvgElement>();
  const stack: { element: SvgElement; parts: SvgElement[]; next: number; weight: number }[] = [];
  const start = (element: SvgElement): void => {
    if (weighing.has(element)) refuse();
    weighing.add(element);
    const children = element.children.filter((child): child is SvgElement => typeof child !== 'string');
    stack.push({ element, parts: [...children, ...referencedElements(element, ids)], next: 0, weight: 1 });
  };
  start(root);
  while (stack.length > 0) {
    const frame = stack[stack.length - 1]!;
    if (frame.next === frame.parts.length) {
      weighing.delete(frame.element);
      weights.set(frame.element, frame.weight);
      stack.pop();
      continue;
    }
    const part = frame.parts[frame.next]!;
    const known = weights.get(part);
    if (known === undefined) {
      start(part);
      continue;
    }
    frame.weight += known;
    frame.next += 1;
    if (frame.weight > MAX_WEIGHT) refuse();
  }
}

function attribute(element: SvgElement, name: string): string | undefined {
  return element.attributes.find(([key]) => key === name)?.[1];
}

function setAttribute(element: SvgElement, name: string, value: string): void {
  const present = element.attributes.find(([key]) => key === name);
  if (present) present[1] = value;
  else element.attributes.push([name, value]);
}

function readViewBox(value: string): number[] {
  const parts = cssTrim(value).split(VIEW_BOX_SEPARATOR);
  if (parts.length !== 4 || !parts.every((part) => NUMBER.test(part))) refuse();
  const numbers = parts.map(Number);
  if (!numbers.every(Number.isFinite) || numbers[2]! <= 0 || numbers[3]! <= 0) refuse();
  return numbers;
}

/** A length in CSS pixels, or nothing for a length the page cannot read. */
function readLength(value: string | undefined): number | undefined {
  const match = value === undefined ? null : LENGTH.exec(cssTrim(value));
  return match ? Number(match[1]) * UNIT_PIXELS.get(match[2] ?? '')! : undefined;
}

/** The shortest decimal text that reads back as the same number. */
function formatNumber(value: number): string {
  return Object.is(value, -0) ? '-0' : String(value);
}

/** The root's checked size, written at most 1600 pixels per side, with its namespace and viewBox. */
function sizeRoot(root: SvgElement): void {
  const viewBoxText = attribute(root, 'viewBox');
  const viewBox = viewBoxText === undefined ? undefined : readViewBox(viewBoxText);
  const width = readLength(attribute(root, 'width')) ?? viewBox?.[2] ?? 0;
  const height = readLength(attribute(root, 'height')) ?? viewBox?.[3] ?? 0;
  if (!(width > 0 && height > 0 && width * height <= MAX_PIXELS && width <= MAX_SIDE && height <= MAX_SIDE)) refuse(SVG_DIMENSIONS);
  const scale = Math.min(1, WRITTEN_SIDE / Math.max(width, height));
  const written = (side: number): string => String(Math.max(1, Math.floor(side * scale + 0.5)));
  setAttribute(root, 'xmlns', SVG_NAMESPACE);
  setAttribute(root, 'width', written(width));
  setAttribute(root, 'height', written(height));
  setAttribute(root, 'viewBox', (viewBox ?? [0, 0, width, height]).map(formatNumber).join(' '));
}

function escapeText(text: string): string {
  return text.replace(/[&<>"]/g, (character) => ESCAPES.get(character)!);
}

function write(element: SvgElement, out: string[]): void {
  out.push('<', element.name);
  for (const [name, value] of element.attributes) out.push(' ', name, '="', escapeText(value), '"');
  out.push('>');
  for (const child of element.children) {
    if (typeof child === 'string') out.push(escapeText(child));
    else write(child, out);
  }
  out.push('</', element.name, '>');
}

/** The static normal form of an SVG text; anything else raises one of the four messages. */
export function normalizeStaticSvg(text: string): string {
  if (utf8Length(text) > MAX_BYTES) refuse(SVG_SIZE);
  if (CONTROL.test(text)) refuse();
  const body = text.trim().replace(XML_DECLARATION, '');
  if (hasForbiddenMarkup(body)) refuse();
  const root = scan(body);
  for (const element of elementsOf(root)) {
    if (element.name === 'style') {
      const sheet = normaliseStyleSheet(element.children.join(''));
      element.children = sheet === '' ? [] : [sheet];
    }
  }
  checkReferences(root);
  sizeRoot(root);
  const out: string[] = [];
  write(root, out);
  const written = out.join('');
  // Escaping can lengthen the text, and a decoded reference can spell markup the scan refuses in
  // plain text: the normal form is refused the same way, so it always normalises to itself.
  if (utf8Length(written) > MAX_BYTES) refuse(SVG_SIZE);
  if (hasForbiddenMarkup(written)) refuse();
  return written;
}
