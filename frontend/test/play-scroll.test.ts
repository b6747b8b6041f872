// The play scroll script against a stubbed page: what it reads, when it gives up, and that a restore
// scrolls only a page that is still the same document at the same width and was not scrolled
// meanwhile. Real layout and the content world are the gui tests' part.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { main } from '../src/page-scripts/play-scroll';

const PAGE = 'http://127.0.0.1:4321/';

type Page = { href: string; readyState: string; scrollX: number; scrollY: number; innerWidth: number; timeOrigin: number };
let page: Page;
let scrolls: unknown[];

beforeEach(() => {
  page = { href: PAGE, readyState: 'complete', scrollX: 0, scrollY: 300, innerWidth: 1200, timeOrigin: 1000 };
  scrolls = [];
  vi.useFakeTimers();
  vi.stubGlobal('location', { get href() { return page.href; } });
  vi.stubGlobal('document', { get readyState() { return page.readyState; } });
  vi.stubGlobal('performance', { get timeOrigin() { return page.timeOrigin; } });
  for (const key of ['scrollX', 'scrollY', 'innerWidth'] as const) {
    Object.defineProperty(globalThis, key, { configurable: true, get: () => page[key] });
  }
  vi.stubGlobal('window', { scrollTo: (options: unknown) => scrolls.push(options) });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  for (const key of ['scrollX', 'scrollY', 'innerWidth']) delete (globalThis as Record<string, unknown>)[key];
});

describe('play scroll script', () => {
  it('reads the scroll of the expected, finished page only', async () => {
    expect(await main(PAGE, 'read', null)).toEqual({ x: 0, y: 300, width: 1200 });
    expect(await main(PAGE + 'about/', 'read', null)).toBeNull();
    page.readyState = 'interactive';
    expect(await main(PAGE, 'read', null)).toBeNull();
    page.readyState = 'complete';
    expect(await main(PAGE, 'measure', null)).toBe(false);
  });

  it('restores at once at the same width, instantly, from the value or its JSON text', async () => {
    expect(await main(PAGE, 'restore', { x: 0, y: 700, width: 1201 })).toBe(true);
    expect(await main(PAGE, 'restore', '{"x":5,"y":9,"width":1200}')).toBe(true);
    expect(scrolls).toEqual([
      { left: 0, top: 700, behavior: 'instant' },
      { left: 5, top: 9, behavior: 'instant' },
    ]);
    expect(await main(PAGE, 'restore', null)).toBe(false);
  });

  it('waits 24 ms for another width and then gives up on any change', async () => {
    const restore = async (during: () => void) => {
      const answer = main(PAGE, 'restore', { x: 0, y: 700, width: 1000 });
      await vi.advanceTimersByTimeAsync(23);
      during();
      await vi.advanceTimersByTimeAsync(1);
      return answer;
    };
    // The width settles in time: restored.
    expect(await restore(() => (page.innerWidth = 1000))).toBe(true);
    // Still another width, the user scrolled, a new document, another page: nothing scrolls.
    page.innerWidth = 1200;
    expect(await restore(() => {})).toBe(false);
    expect(await restore(() => ((page.innerWidth = 1000), (page.scrollY = 310)))).toBe(false);
    page.innerWidth = 1200;
    expect(await restore(() => ((page.innerWidth = 1000), (page.timeOrigin = 2000)))).toBe(false);
    page.innerWidth = 1200;
    expect(await restore(() => ((page.innerWidth = 1000), (page.href = PAGE + '#x')))).toBe(false);
    expect(scrolls).toHaveLength(1);
  });
});
