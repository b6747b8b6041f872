// The play scroll script: reads how far a Play page is scrolled, and scrolls it back there once.
// The native side runs the built text as the body of an async function with the arguments
// (expected, operation, input) in a private content world of the preview's main frame. `input` is
// the restore's position, given either as the parsed value or as its JSON text; it is never spliced
// into the script. Every answer is checked again on the native side.

type Position = { x: number; y: number; width: number };

// How long a restore waits for a page whose width is about to change to settle (24 ms).
const SETTLE_MS = 24;
// A viewport at most this far from the remembered width is the same width.
const WIDTH_SLACK = 1;

function position(input: unknown): Position | null {
  const value = typeof input === 'string' ? (JSON.parse(input) as unknown) : input;
  if (typeof value !== 'object' || value === null) return null;
  const { x, y, width } = value as Record<string, unknown>;
  if (typeof x !== 'number' || typeof y !== 'number' || typeof width !== 'number') return null;
  return { x, y, width };
}

async function restore(expected: string, target: Position): Promise<boolean> {
  const origin = performance.timeOrigin;
  const startX = scrollX;
  const startY = scrollY;
  if (Math.abs(innerWidth - target.width) > WIDTH_SLACK) {
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
  }
  if (location.href !== expected || performance.timeOrigin !== origin) return false;
  if (Math.abs(innerWidth - target.width) > WIDTH_SLACK) return false;
  // The user or the page scrolled meanwhile: their place wins.
  if (scrollX !== startX || scrollY !== startY) return false;
  window.scrollTo({ left: target.x, top: target.y, behavior: 'instant' });
  return true;
}

export async function main(expected: string, operation: string, input: unknown): Promise<unknown> {
  if (location.href !== expected || document.readyState !== 'complete') return null;
  if (operation === 'read') return { x: scrollX, y: scrollY, width: innerWidth };
  if (operation !== 'restore') return false;
  const target = position(input);
  if (!target) return false;
  return restore(expected, target);
}
