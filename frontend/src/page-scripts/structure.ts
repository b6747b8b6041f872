// The structure script: a bounded tree of a saved page's visible structure, for rebuilding the
// page elsewhere: each element's path, tag, text, alternative text and 22 computed styles. Run in a
// passive reader's private world after the native side's guard; takes no arguments of its own and
// answers JSON text {title, elements: [the body's node], truncated}.

interface Structure {
  path: string;
  tag: string;
  text: string;
  alt: string;
  styles: Record<string, string>;
  children: Structure[];
}

// Bounds of the tree: elements in all, levels below the body, children read per element.
const MAX_ELEMENTS = 170;
const MAX_DEPTH = 8;
const MAX_CHILDREN = 90;
// Bounds of the texts, in UTF-16 code units; a text is cut on a character boundary within them.
const MAX_TEXT = 5000;
const MAX_ALT = 500;
const MAX_STYLE = 500;
const MAX_TITLE = 200;

// Never part of what a page shows; left out without counting.
const SKIPPED = new Set(['SCRIPT', 'STYLE', 'LINK', 'META', 'NOSCRIPT', 'TEMPLATE', 'ASTRO-DEV-TOOLBAR']);
// Elements read whole, without children.
const LEAVES = new Set([
  'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'P', 'LI', 'PRE', 'BLOCKQUOTE', 'A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA',
  'IMG', 'SVG', 'VIDEO', 'CANVAS', 'IFRAME', 'HR',
]);
const FIELDS = new Set(['INPUT', 'SELECT', 'TEXTAREA']);
const STYLES = [
  'display', 'flex-direction', 'justify-content', 'align-items', 'gap', 'padding-top', 'padding-right',
  'padding-bottom', 'padding-left', 'font-size', 'font-weight', 'line-height', 'text-align', 'color',
  'background-color', 'border-color', 'border-width', 'border-radius', 'grid-template-columns', 'position',
  'background-image', 'transform',
];

// At most `limit` code units, never half of a surrogate pair: a lone surrogate is not text, and the
// native side refuses the whole read for one.
function cut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

const tidy = (text: string, limit: number) => cut(text.replace(/\s+/g, ' ').trim(), limit);

function text(element: Element, tag: string): string {
  if (FIELDS.has(tag)) return tidy(element.getAttribute('placeholder') ?? element.getAttribute('aria-label') ?? '', MAX_TEXT);
  if (LEAVES.has(tag)) return tidy(element.textContent ?? '', MAX_TEXT);
  const own: string[] = [];
  for (const child of element.childNodes) {
    if (child.nodeType === Node.TEXT_NODE) own.push(child.textContent ?? '');
  }
  return tidy(own.join(' '), MAX_TEXT);
}

function styles(element: Element): Record<string, string> {
  const computed = getComputedStyle(element);
  const out: Record<string, string> = {};
  for (const property of STYLES) out[property] = cut(computed.getPropertyValue(property), MAX_STYLE);
  return out;
}

export function main(): string {
  let counted = 0;
  let truncated = false;

  // The element's node, or null when it is left out.
  const visit = (element: Element, path: string, depth: number): Structure | null => {
    const tag = element.tagName.toUpperCase();
    if (SKIPPED.has(tag)) return null;
    if (counted >= MAX_ELEMENTS || depth > MAX_DEPTH) {
      truncated = true;
      return null;
    }
    counted += 1;
    const node: Structure = {
      path,
      tag: element.tagName.toLowerCase(),
      text: text(element, tag),
      alt: cut(element.getAttribute('alt') ?? element.getAttribute('aria-label') ?? '', MAX_ALT),
      styles: styles(element),
      children: [],
    };
    if (LEAVES.has(tag)) return node;
    const children = element.children;
    if (children.length > MAX_CHILDREN) truncated = true;
    Array.from(children)
      .slice(0, MAX_CHILDREN)
      .forEach((element, index) => {
        const child = visit(element, `${path}/${index}`, depth + 1);
        if (child) node.children.push(child);
      });
    return node;
  };

  const body = document.body ? visit(document.body, 'body', 0) : null;
  return JSON.stringify({ title: cut(document.title, MAX_TITLE), elements: body ? [body] : [], truncated });
}
