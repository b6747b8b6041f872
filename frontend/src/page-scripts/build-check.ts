// The Build check script: whether a saved page, loaded with its own scripts off, shows anything in
// the viewport. Run in a passive reader's private world with the arguments (expected, width,
// height); answers true as soon as one text or one control, picture or drawn shape is visible,
// false otherwise, also for a page that shows the development server's error overlay.

// Nodes looked at, at most, and ancestors walked per candidate.
const MAX_NODES = 1024;
const MAX_LEVELS = 64;
// Characters of a text node that are measured.
const MAX_TEXT = 512;

const CONTROLS = 'button, input, textarea, select';
const SHAPES = 'path, rect, circle, ellipse, line, polyline, polygon';
const OVERLAYS = 'astro-error-overlay, vite-error-overlay';

// Hidden by itself or by an ancestor: fully transparent, or with its content skipped.
function concealed(element: Element): boolean {
  let current: Element | null = element;
  for (let level = 0; current && level < MAX_LEVELS; level += 1, current = current.parentElement) {
    const style = getComputedStyle(current);
    if (Number.parseFloat(style.opacity) === 0 || style.getPropertyValue('content-visibility') === 'hidden') return true;
  }
  return false;
}

function visible(rect: DOMRect, element: Element, width: number, height: number): boolean {
  if (!(rect.width > 0 && rect.height > 0)) return false;
  if (!(rect.bottom > 0 && rect.top < height && rect.right > 0 && rect.left < width)) return false;
  if (getComputedStyle(element).visibility !== 'visible') return false;
  return !concealed(element);
}

function counts(node: Node, width: number, height: number): boolean {
  if (node.nodeType === Node.TEXT_NODE) {
    const parent = node.parentElement;
    const data = (node as Text).data;
    if (!parent || data.slice(0, MAX_TEXT).trim() === '') return false;
    const range = document.createRange();
    range.setStart(node, 0);
    range.setEnd(node, Math.min(data.length, MAX_TEXT));
    return visible(range.getBoundingClientRect(), parent, width, height);
  }
  const element = node as Element;
  const candidate =
    element.matches(CONTROLS) ||
    (element.matches(SHAPES) && element.closest('svg') !== null) ||
    (element instanceof HTMLImageElement && element.complete && element.naturalWidth > 0);
  return candidate && visible(element.getBoundingClientRect(), element, width, height);
}

export function main(expected: string, width: number, height: number): boolean {
  if (location.href !== expected || innerWidth !== width || innerHeight !== height) return false;
  if (document.readyState !== 'complete' || !document.body || document.querySelector(OVERLAYS)) return false;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let seen = 0; seen < MAX_NODES; seen += 1) {
    const node = walker.nextNode();
    if (!node) break;
    if (counts(node, width, height)) return true;
  }
  return false;
}
