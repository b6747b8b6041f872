// The cover script: finds what a page thumbnail or a component cover shows. The native side runs
// the built text as the body of an async function with the arguments (expected, file, width,
// height) in a private content world of a passive reader's main frame. `file` is the component's
// source file as JSON text (null for a page thumbnail); it is never spliced into the script. The
// answer is a rectangle [x, y, width, height] in the viewport, or null; the native side checks it
// again.

// More elements rendered from one source file than this and the search gives up.
const MAX_CANDIDATES = 5000;
// The smallest side, in CSS pixels, of an element worth capturing.
const MIN_SIDE = 2;

function sourceFile(file: unknown): string | null | undefined {
  const value = typeof file === 'string' ? (JSON.parse(file) as unknown) : file;
  if (value === null) return null;
  return typeof value === 'string' ? value : undefined;
}

// The element's rectangle clipped to the viewport, once it has been scrolled into view.
function visibleRect(element: Element, width: number, height: number): number[] | null {
  element.scrollIntoView({ block: 'start', inline: 'nearest', behavior: 'instant' });
  const r = element.getBoundingClientRect();
  const left = Math.max(0, Math.floor(r.left));
  const top = Math.max(0, Math.floor(r.top));
  const right = Math.min(width, Math.ceil(r.right));
  const bottom = Math.min(height, Math.ceil(r.bottom));
  if (right - left < MIN_SIDE || bottom - top < MIN_SIDE) return null;
  return [left, top, right - left, bottom - top];
}

export function main(expected: string, file: unknown, width: number, height: number): number[] | null {
  if (location.href !== expected || innerWidth !== width || innerHeight !== height) return null;
  for (const animation of document.getAnimations()) {
    animation.pause();
    animation.currentTime = 0;
  }
  const source = sourceFile(file);
  if (source === undefined) return null;
  if (source === null) return [0, 0, width, height];
  const found = document.querySelectorAll(`[data-astro-source-file="${CSS.escape(source)}"]`);
  if (found.length > MAX_CANDIDATES) return null;
  for (const element of found) {
    const first = element.getBoundingClientRect();
    if (first.width < MIN_SIDE || first.height < MIN_SIDE) continue;
    if (getComputedStyle(element).visibility !== 'visible') continue;
    const rect = visibleRect(element, width, height);
    if (rect) return rect;
  }
  return null;
}
