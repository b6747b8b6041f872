// @vitest-environment jsdom
// The board reveal script's path walk and its answers on a page that is not the expected one; the
// scrolling and the outline animations run in WebKitGTK (the gui tests).
import { beforeEach, describe, expect, it } from 'vitest';
import { main, pageAddress, walk } from '../src/page-scripts/board-reveal';

beforeEach(() => {
  document.body.innerHTML =
    '<main id="m"><header id="h"></header><section id="s1"><p id="p1"></p><div></div><p id="p2"></p></section>' +
    '<section id="s2"></section></main>';
});

const main_ = () => document.querySelector('body > main');
const id = (e: Element | null) => e?.id ?? null;

describe('walk', () => {
  it('counts every child at the first step and children of the tag below it', () => {
    expect(id(walk(main_(), []))).toBe('m');
    expect(id(walk(main_(), null))).toBe('m');
    expect(id(walk(main_(), [{ tag: 'section', index: 2 }]))).toBe('s1');
    // The first section is the second child: as the first child it is the header, a miss.
    expect(walk(main_(), [{ tag: 'section', index: 1 }])).toBeNull();
    expect(id(walk(main_(), [{ tag: 'section', index: 2 }, { tag: 'p', index: 2 }]))).toBe('p2');
    expect(walk(main_(), [{ tag: 'section', index: 2 }, { tag: 'p', index: 3 }, { tag: 'a', index: 1 }])).toBeNull();
    expect(walk(null, [{ tag: 'main', index: 1 }])).toBeNull();
  });
});

describe('main', () => {
  it('reports a moved page for reveal and throws for activity', async () => {
    const elsewhere = pageAddress(location.href) + 'elsewhere';
    await expect(main(elsewhere, 'reveal', [])).resolves.toEqual({ kind: 'stale-route', expected: elsewhere });
    await expect(main(elsewhere, 'activity', null)).rejects.toThrow('The Plotweave preview page changed. Reopen Play.');
  });

  it('answers false for a path that misses or an unknown operation, and null for activity without a path', async () => {
    const here = pageAddress(location.href);
    await expect(main(here, 'reveal', [{ tag: 'header', index: 2 }])).resolves.toBe(false);
    await expect(main(here, 'other', [])).resolves.toBe(false);
    await expect(main(here, 'activity', null)).resolves.toBeNull();
  });
});
