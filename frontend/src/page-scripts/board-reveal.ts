// The board reveal script: finds one element of a board design page by its path below the page's
// main element and either reveals it (scrolls it into view and flashes an outline) or marks it as
// the element an activity is about (a held outline with a tint). The native side runs the whole
// built text as the body of an async function with the arguments (expected, operation, input) in
// the board webview's private content world, apart from the page's own scripts; `input` is the
// path already parsed, or null.
//
// The build wraps this module so that the function body ends in `return main(...)`.

export type Step = { tag: string; index: number };

// The content world's own global: the held activity mark, one per page document.
type WorldGlobals = { quillmerePlanningActivity?: Animation | null };
const world = globalThis as unknown as WorldGlobals;

const OUTLINE = '3px solid #0066ff';
const REVEAL_MS = 1200;

// The page's address without its fragment, as the native side writes the expected URL.
export function pageAddress(href: string): string {
  const at = href.indexOf('#');
  return at < 0 ? href : href.slice(0, at);
}

// The first step counts every element child (as :nth-child does) and must land on its tag; every
// deeper step counts only the children of its tag (as :nth-of-type does). Null once a step misses.
export function walk(start: Element | null, path: readonly Step[] | null): Element | null {
  let current = start;
  for (let depth = 0; path && depth < path.length && current; depth++) {
    const { tag, index } = path[depth]!;
    const children = Array.from(current.children);
    if (depth === 0) {
      const child = children[index - 1];
      current = child && child.localName === tag ? child : null;
    } else {
      current = children.filter((child) => child.localName === tag)[index - 1] ?? null;
    }
  }
  return current;
}

export async function main(expected: string, operation: string, input: Step[] | null): Promise<unknown> {
  if (pageAddress(location.href) !== expected) {
    if (operation === 'reveal') return { kind: 'stale-route', expected };
    throw new Error('The Plotweave preview page changed. Reopen Play.');
  }
  const element = walk(document.querySelector('body > main'), input);
  if (operation === 'activity') {
    world.quillmerePlanningActivity?.cancel();
    world.quillmerePlanningActivity = null;
    if (input === null || !element) return null;
    const mark = { outline: OUTLINE, outlineOffset: '3px', boxShadow: 'inset 0 0 0 9999px rgb(0 102 255 / .12)' };
    // Two identical frames that stay after the 1 ms run: a held mark, not a flash.
    world.quillmerePlanningActivity = element.animate([mark, mark], { duration: 1, fill: 'forwards' });
    return null;
  }
  if (operation !== 'reveal' || !element) return false;
  element.scrollIntoView({ block: 'center', inline: 'nearest' });
  element.animate([{ outline: OUTLINE }, { outline: '3px solid transparent' }], { duration: REVEAL_MS });
  return true;
}
