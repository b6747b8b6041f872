import { describe, expect, it, vi } from 'vitest';

// These tests walk megabytes of text and thousands of generated cases: bounded work that a loaded
// machine may take well past the default time for.
vi.setConfig({ testTimeout: 120_000 });
import {
  areSketchAssets,
  EXPANSION_LIMIT,
  expandComposition,
  isConceptDraft,
  isSnapshot,
  isStoredSnapshot,
  LOCAL_BOARD_TOO_LARGE,
  MISSING_COMPONENT,
  parseLocalBoard,
  UNSUPPORTED_BOARD,
  type ConceptDraft,
} from '../src/board/draft';
import { normalizeStaticSvg } from '../src/board/svg';
import {
  composition,
  dataUrl,
  draft,
  draftPage,
  HASH,
  image,
  instance,
  nested,
  node,
  NOW,
  original,
  revision,
  section,
  snapshot,
  store,
  storedSnapshot,
} from './support/boards';
import { jpeg, png, webpExtended, webpLossless, webpLossy } from './support/images';

type Case = [name: string, value: unknown, expected: boolean];

const component = (id: string, root: object) => ({ id, title: id, root });
const template = (id: string, sections: unknown[]) => ({ id, title: id, sections });
const slotted = template('t', [section('t-main', { slot: 'default' })]);
const hero = component('hero', section('hero-root', { children: [node('hero-box', { children: [node('hero-title', { kind: 'heading', text: 'Hi' })] })] }));

describe('concept draft', () => {
  it.each<Case>([
    ['the least draft', draft(), true],
    ['a sceneState member', draft({ sceneState: {} }), false],
    ['an unknown top-level member', draft({ extra: 1 }), true],
    ['another schema', draft({ schema: 'quillmere.concept-draft/v1' }), false],
    ['no pages', draft({ pages: [] }), false],
    ['40 pages', draft({ pages: Array.from({ length: 40 }, (_, i) => draftPage(`p${i}`)) }), true],
    ['41 pages', draft({ pages: Array.from({ length: 41 }, (_, i) => draftPage(`p${i}`)) }), false],
    ['a page with an unknown member', draft({ pages: [draftPage('p', { extra: 1 })] }), true],
    ['a page with a key', draft({ pages: [draftPage('p', { key: 'home' })] }), true],
    ['a page section of kind "group"', draft({ pages: [draftPage('p', { sections: [node('a')] })] }), false],
    ['a nested section', draft({ pages: [draftPage('p', { sections: [section('a', { children: [section('b')] })] })] }), false],
    ['a node with a style member', draft({ pages: [draftPage('p', { sections: [section('a', { style: {} })] })] }), false],
    ['a node and a page with one id', draft({ pages: [draftPage('p', { sections: [section('p')] })] }), false],
    ['a node at depth 12', draft({ pages: [draftPage('p', { sections: [nested(12)] })] }), true],
    ['a node at depth 13', draft({ pages: [draftPage('p', { sections: [nested(13)] })] }), false],
    ['2000 nodes', draft({ pages: [draftPage('p', { sections: Array.from({ length: 20 }, (_, i) => section(`s${i}`, { children: Array.from({ length: 99 }, (_, j) => node(`n${i}-${j}`)) })) })] }), true],
    ['2001 nodes', draft({ pages: [draftPage('p', { sections: [...Array.from({ length: 20 }, (_, i) => section(`s${i}`, { children: Array.from({ length: 99 }, (_, j) => node(`n${i}-${j}`)) })), section('last')] })] }), false],
    ['a source page', draft({ pages: [draftPage('p', { source: { file: 'src/pages/a.astro' }, annotations: [{ id: 'a', text: 'x' }], proposals: [{ id: 'b', label: 'L', expectedRevision: 'r1' }] })] }), true],
    ['a source page with one section', draft({ pages: [draftPage('p', { source: { file: 'src/pages/a.astro' }, annotations: [], proposals: [], sections: [section('s')] })] }), false],
    ['a source page without proposals', draft({ pages: [draftPage('p', { source: { file: 'src/pages/a.astro' }, annotations: [] })] }), false],
    ['annotations without a source', draft({ pages: [draftPage('p', { annotations: [] })] }), false],
    ['a template id without composition', draft({ pages: [draftPage('p', { templateId: 't' })] }), false],
    ['an instance without composition', draft({ pages: [draftPage('p', { sections: [instance('i', 'hero')] })] }), false],
    ['a page placed into a template', draft({ pages: [draftPage('p', { templateId: 't', sections: [section('s')] })], composition: composition([], [slotted]) }), true],
    ['a template id naming no template', draft({ pages: [draftPage('p', { templateId: 'x' })], composition: composition([], [slotted]) }), false],
    ['a template without a slot', draft({ composition: composition([], [template('t', [section('a')])]) }), false],
    ['a template with two slots', draft({ composition: composition([], [template('t', [section('a', { slot: 'default' }), section('b', { slot: 'default' })])]) }), false],
    ['a slot in a page', draft({ pages: [draftPage('p', { sections: [section('s', { slot: 'default' })] })], composition: composition() }), false],
    ['a slot inside a component root', draft({ composition: composition([component('c', section('r', { children: [node('g', { slot: 'default' })] }))]) }), false],
    ['a component root of kind "group"', draft({ composition: composition([component('c', node('r'))]) }), true],
    ['an instance of a section component', draft({ pages: [draftPage('p', { sections: [instance('i', 'hero')] })], composition: composition([hero]) }), true],
    ['a group instance of a section component', draft({ pages: [draftPage('p', { sections: [section('s', { children: [instance('i', 'hero', {}, 'group')] })] })], composition: composition([hero]) }), false],
    ['an instance of a missing component', draft({ pages: [draftPage('p', { sections: [instance('i', 'none')] })], composition: composition([hero]) }), false],
    ['an override at an address of the tree', draft({ pages: [draftPage('p', { sections: [instance('i', 'hero', { overrides: { 'hero-root/hero-box/hero-title': { text: 'Yo' } } })] })], composition: composition([hero]) }), true],
    ['an override at an address outside the tree', draft({ pages: [draftPage('p', { sections: [instance('i', 'hero', { overrides: { 'hero-root/hero-title': { text: 'Yo' } } })] })], composition: composition([hero]) }), false],
    ['a component containing an instance of itself', draft({ composition: composition([component('c', node('r', { children: [instance('i', 'c', {}, 'group')] }))]) }), false],
    ['two components containing each other', draft({ composition: composition([component('a', node('ra', { children: [instance('ia', 'b', {}, 'group')] })), component('b', node('rb', { children: [instance('ib', 'a', {}, 'group')] }))]) }), false],
    ['a component id repeating a page id', draft({ composition: composition([component('p', node('r'))]) }), false],
    ['expanded ids meeting a page node id', draft({ pages: [draftPage('p', { sections: [instance('i', 'hero'), section('i/hero-box')] })], composition: composition([hero]) }), false],
    ['native definitions', draft({ nativeDefinitions: { components: [{ id: 'n', key: 'card', title: 'Card', owner: { kind: 'source', source: { file: 'src/components/Card.astro' } } }], templates: [] } }), true],
    ['native definitions with a repeated key', draft({ nativeDefinitions: { components: ['n1', 'n2'].map((id) => ({ id, key: 'card', title: 'Card', owner: { kind: 'source', source: { file: 'src/a.astro' } } })), templates: [] } }), false],
    ['a native definition owned by planning', draft({ nativeDefinitions: { components: [{ id: 'n', key: 'card', title: 'Card', owner: { kind: 'planning', source: { file: 'src/a.astro' } } }], templates: [] } }), false],
    ['a sketch on the draft page', draft({ sketch: [{ id: 'r', pageId: 'p', title: '', kind: 'rectangle', color: '#000000', x: 0, y: 0, width: 20, height: 20 }] }), true],
    ['a sketch on another page', draft({ sketch: [{ id: 'r', pageId: 'q', title: '', kind: 'rectangle', color: '#000000', x: 0, y: 0, width: 20, height: 20 }] }), false],
    ['invalid inspiration', draft({ inspiration: { version: 2, collections: [] } }), false],
  ])('%s', (_name, value, expected) => {
    expect(isConceptDraft(value)).toBe(expected);
  });
});

describe('composition expansion', () => {
  const card = component('card', node('card-root', { children: [node('card-label', { kind: 'heading', text: 'Card' })] }));
  const banner = component('banner', section('banner-root', { children: [instance('banner-card', 'card', { overrides: { 'card-root/card-label': { text: 'inner', class: 'inner' } } }, 'group')] }));
  const board = draft({
    pages: [draftPage('p', { templateId: 't', sections: [instance('hello', 'banner', { overrides: { 'banner-root/banner-card/card-label': { text: 'outer' } } })] })],
    composition: composition([card, banner], [template('t', [section('top', { children: [node('frame', { slot: 'default' })] })])]),
  }) as unknown as ConceptDraft;

  it('the board under test is valid', () => {
    expect(isConceptDraft(board)).toBe(true);
  });

  it('expands instances with prefixed ids, origins and the outer override winning', () => {
    const [root] = expandComposition(board, 'page').pages[0]!.sections;
    const label = root!.children[0]!.children[0]!;
    expect(root!.id).toBe('hello');
    expect(root!.origin).toEqual({ owner: 'page', ownerId: 'p', sourceNodeId: 'hello', localId: 'banner-root', instanceId: 'hello', componentId: 'banner', address: 'banner-root' });
    expect(root!.children[0]!.id).toBe('hello/banner-card');
    expect(label).toMatchObject({ id: 'hello/banner-card/card-label', text: 'outer', class: 'inner' });
    expect(label.origin).toEqual({ owner: 'page', ownerId: 'p', sourceNodeId: 'hello', localId: 'card-label', instanceId: 'banner-card', componentId: 'card', address: 'card-root/card-label' });
    expect('component' in root!).toBe(false);
  });

  it('expands the template alone, and the page into its slot', () => {
    const ids = (scope: 'template' | 'both') => {
      const walk = (nodes: { id: string; children: unknown[] }[]): string[] => nodes.flatMap((n) => [n.id, ...walk(n.children as never)]);
      return walk(expandComposition(board, scope).pages[0]!.sections as never);
    };
    expect(ids('template')).toEqual(['template-p/top', 'template-p/frame']);
    expect(ids('both')).toEqual(['template-p/top', 'hello', 'hello/banner-card', 'hello/banner-card/card-label']);
    expect(expandComposition(board, 'both').pages[0]!.sections[0]!.origin).toEqual({ owner: 'template', ownerId: 't', sourceNodeId: 'top', localId: 'top' });
  });

  /** Components c0 ... c(n-1), each holding an instance of the next. */
  const chain = (count: number) =>
    composition(
      Array.from({ length: count }, (_, i) => component(`c${i}`, node(`r${i}`, { children: i + 1 < count ? [instance(`i${i}`, `c${i + 1}`, {}, 'group')] : [] }))),
    );
  const pageOf = (nodes: unknown[], comp: object) => draft({ pages: [draftPage('p', { sections: [section('s', { children: nodes })] })], composition: comp }) as unknown as ConceptDraft;

  it.each([
    ['12 components enclosing one another', pageOf([instance('top', 'c0', {}, 'group')], chain(12)), undefined],
    ['13 components enclosing one another', pageOf([instance('top', 'c0', {}, 'group')], chain(13)), EXPANSION_LIMIT],
    ['an instance of a missing component', pageOf([instance('top', 'none', {}, 'group')], chain(1)), MISSING_COMPONENT],
    ['a component enclosing itself', pageOf([instance('top', 'c0', {}, 'group')], composition([component('c0', node('r', { children: [instance('x', 'c0', {}, 'group')] }))])), MISSING_COMPONENT],
  ])('%s', (_name, value, message) => {
    const run = () => expandComposition(value, 'page');
    if (message) expect(run).toThrow(message);
    else expect(run).not.toThrow();
  });

  it.each([
    [15_999, undefined],
    [16_000, EXPANSION_LIMIT],
  ])('a page expanding to its section and %i more nodes', (nodes, message) => {
    // 100 nodes per component tree: a root and 99 children.
    const wide = composition([component('w', node('wr', { children: Array.from({ length: 99 }, (_, i) => node(`w${i}`)) }))]);
    const instances = Math.floor(nodes / 100);
    const rest = nodes % 100;
    const sections = [
      section('s', { children: [...Array.from({ length: instances }, (_, i) => instance(`i${i}`, 'w', {}, 'group')), ...Array.from({ length: rest }, (_, i) => node(`x${i}`))] }),
    ];
    const value = draft({ pages: [draftPage('p', { sections })], composition: wide }) as unknown as ConceptDraft;
    const run = () => expandComposition(value, 'page');
    if (message) expect(run).toThrow(message);
    else expect(run).not.toThrow();
  });
});

// ---- sketch assets ----------------------------------------------------------------------------

const tinySvg = normalizeStaticSvg('<svg width="20" height="10"><rect width="1" height="1"/></svg>');

describe('sketch assets', () => {
  const entry = (src: string, width: number, height: number, more: object = {}) => ({ width, height, src, ...more });
  /** PNG entries whose data URLs are 22 + 4k code units long for each k given. */
  const padded = (groups: number[], more: object = {}) =>
    Object.fromEntries(
      groups.map((k, i) => {
        const bytes = new Uint8Array(3 * k);
        bytes.set(png(2, 1));
        return [`a${i}`, entry(dataUrl('image/png', bytes), 2, 1, more)];
      }),
    );
  const many = (count: number, more: object = {}) => Object.fromEntries(Array.from({ length: count }, (_, i) => [`a${i}`, entry(dataUrl('image/png', png(2, 1)), 2, 1, more)]));

  it.each<Case>([
    ['absent', undefined, true],
    ['an https picture', { a: entry('https://example.com/a.png', 10, 10) }, true],
    ['an http picture', { a: entry('http://example.com/a.png', 10, 10) }, false],
    ['a PNG of its size', { a: entry(dataUrl('image/png', png(30, 20)), 30, 20) }, true],
    ['a PNG whose IHDR size differs', { a: entry(dataUrl('image/png', png(30, 20)), 30, 21) }, false],
    ['a PNG wider than 1600', { a: entry(dataUrl('image/png', png(1601, 20)), 1600, 20) }, false],
    ['a PNG named as WebP', { a: entry(dataUrl('image/webp', png(30, 20)), 30, 20) }, false],
    ['a JPEG', { a: entry(dataUrl('image/jpeg', jpeg(30, 20)), 30, 20) }, false],
    ['an extended WebP', { a: entry(dataUrl('image/webp', webpExtended(300, 200)), 300, 200) }, true],
    ['a lossy WebP', { a: entry(dataUrl('image/webp', webpLossy(30, 20)), 30, 20) }, true],
    ['a lossless WebP', { a: entry(dataUrl('image/webp', webpLossless(30, 20)), 30, 20) }, true],
    ['a WebP of another size', { a: entry(dataUrl('image/webp', webpLossless(30, 20)), 20, 30) }, false],
    ['an SVG in normal form', { a: entry(dataUrl('image/svg+xml', tinySvg), 20, 10) }, true],
    ['an SVG of another size', { a: entry(dataUrl('image/svg+xml', tinySvg), 10, 20) }, false],
    ['an SVG not in normal form', { a: entry(dataUrl('image/svg+xml', '<svg width="20" height="10"></svg>'), 20, 10) }, false],
    ['an SVG with an original', { a: entry(dataUrl('image/svg+xml', tinySvg), 20, 10, { original: original() }) }, false],
    ['an SVG behind a byte order mark', { a: entry(dataUrl('image/svg+xml', `\ufeff${tinySvg}`), 20, 10) }, false],
    ['an SVG of invalid UTF-8', { a: entry(dataUrl('image/svg+xml', new Uint8Array([0x3c, 0x73, 0x76, 0x67, 0x20, 0xff])), 1, 1) }, false],
    ['Base64 with a space', { a: entry('data:image/png;base64,AA AA', 1, 1) }, false],
    ['a width of 0.5', { a: entry('https://example.com/a.png', 0.5, 10) }, false],
    ['an entry named "" ', { '': entry('https://example.com/a.png', 10, 10) }, false],
    ['an invalid original', { a: entry(dataUrl('image/png', png(2, 1)), 2, 1, { original: { sha256: HASH } }) }, false],
    ['32 entries without originals', many(32), true],
    ['33 entries without originals', many(33), false],
    ['40 entries with originals and small data', many(40, { original: original() }), true],
    ['101 entries', { ...many(32), ...Object.fromEntries(Array.from({ length: 69 }, (_, i) => [`o${i}`, entry(dataUrl('image/png', png(2, 1)), 2, 1, { original: original() })])) }, false],
    ['600,000 code units of plain data', padded([37_494, 37_494, 37_495, 37_495]), true],
    ['600,004 code units of plain data', padded([37_494, 37_494, 37_495, 37_496]), false],
    ['6,000,000 code units of data with originals', padded([...Array(21).fill(68_176), 68_183], { original: original() }), true],
    ['6,000,004 code units of data with originals', padded([...Array(21).fill(68_176), 68_184], { original: original() }), false],
  ])('%s', (_name, value, expected) => {
    expect(areSketchAssets(value)).toBe(expected);
  });
});

// ---- snapshots and the local board store -------------------------------------------------------

describe('snapshots', () => {
  const withImage = (assetId: string) => draft({ pages: [draftPage('p', { sections: [section('s', { children: [image('i', assetId)] })] })] });
  const asset = { width: 2, height: 1, src: dataUrl('image/png', png(2, 1)) };

  it.each([
    ['a snapshot', snapshot(), true, false],
    ['a stored snapshot', storedSnapshot(), true, true],
    ['revision 0', storedSnapshot({ revision: 0 }), true, false],
    ['a bad savedAt', storedSnapshot({ savedAt: 'today' }), true, false],
    ['a draft using an asset missing from sketchAssets', snapshot({ document: withImage('x') }), false, false],
    ['a draft using an asset without sketchAssets', snapshot({ document: withImage('x'), sketchAssets: undefined }), false, false],
    ['a draft using an asset it has', snapshot({ document: withImage('x'), sketchAssets: { x: asset } }), true, false],
    ['a sketch reference using a missing asset', snapshot({ document: draft({ sketch: [{ id: 'r', pageId: 'p', title: '', kind: 'image', assetId: 'y', x: 0, y: 0, width: 20, height: 20 }] }) }), false, false],
    ['a review with another member', snapshot({ review: { status: 'approved', note: '', author: '', updatedAt: NOW, by: 'x' } }), true, false],
    ['a review of another status', snapshot({ review: { status: 'closed', note: '', author: '', updatedAt: NOW } }), false, false],
    ['comments that are not a list', snapshot({ comments: {} }), false, false],
  ])('%s', (_name, value, snapshotValid, storedValid) => {
    expect([isSnapshot(value), isStoredSnapshot(value)]).toEqual([snapshotValid, storedValid]);
  });
});

describe('local board store', () => {
  const legacy = (name: string, title = name) => {
    const group = node('g', { title, islandLayer: { id: 'l1', kind: 'canvas', name, level: 0, drawings: [] } });
    return store({ snapshot: storedSnapshot({ document: draft({ pages: [draftPage('p', { sections: [section('s', { children: [group] })] })] }) }) });
  };
  const layerOf = (board: ReturnType<typeof parseLocalBoard>) => {
    const group = board.snapshot.document.pages[0]!.sections[0]!.children[0]!;
    return { title: group.title, layer: group.islandLayer };
  };

  it('a saved board reads back equal', () => {
    const board = store({ revisions: [revision(1), revision(2, { document: draft({ title: 'Older' }) })] });
    expect(parseLocalBoard(JSON.stringify(board))).toEqual(board);
  });

  it.each([
    ['3,000,000 code units', 3_000_000, undefined],
    ['3,000,001 code units', 3_000_001, LOCAL_BOARD_TOO_LARGE],
  ])('a text of %s', (_name, length, message) => {
    const text = JSON.stringify(store());
    const padded = text.slice(0, -1) + ' '.repeat(length - text.length) + '}';
    const run = () => parseLocalBoard(padded);
    if (message) expect(run).toThrow(message);
    else expect(run).not.toThrow();
  });

  it.each([
    ['30 revisions', store({ revisions: Array.from({ length: 30 }, (_, i) => revision(i + 1)) }), undefined],
    ['31 revisions', store({ revisions: Array.from({ length: 31 }, (_, i) => revision(i + 1)) }), UNSUPPORTED_BOARD],
    ['no revisions member', { snapshot: storedSnapshot() }, UNSUPPORTED_BOARD],
    ['a snapshot without a revision', store({ snapshot: snapshot() }), UNSUPPORTED_BOARD],
    ['a revision using a missing asset', store({ revisions: [revision(1, { document: draft({ sketch: [{ id: 'r', pageId: 'p', title: '', kind: 'image', assetId: 'y', x: 0, y: 0, width: 20, height: 20 }] }) })] }), UNSUPPORTED_BOARD],
    ['a revision of label 201', store({ revisions: [revision(1, { label: 'a'.repeat(201) })] }), UNSUPPORTED_BOARD],
    ['a list at the top', [], UNSUPPORTED_BOARD],
  ])('%s', (_name, value, message) => {
    const run = () => parseLocalBoard(JSON.stringify(value));
    if (message) expect(run).toThrow(message);
    else expect(run).not.toThrow();
  });

  it.each([
    ['arrays', `{"snapshot":${'['.repeat(1_000_000)}${']'.repeat(1_000_000)}}`],
    ['group nodes', `{"snapshot":${'{"kind":"group","children":['.repeat(90_000)}${']}'.repeat(90_000)}}`],
    ['a million items', `{"snapshot":[${'0,'.repeat(1_000_000)}0]}`],
  ])('a board of %s nested or listed past the call stack fails with the format message', (_name, text) => {
    expect(() => parseLocalBoard(text)).toThrow(UNSUPPORTED_BOARD);
  });

  it('text that is not JSON throws the parser error', () => {
    expect(() => parseLocalBoard('{')).toThrow(SyntaxError);
  });

  it.each([
    ['Canvas 1', 'Canvas 1', { title: 'Objects 1', name: 'Objects 1' }],
    ['Canvas 99', 'Frame', { title: 'Frame', name: 'Objects 99' }],
  ])('a canvas layer named %s under the title %s reads back as an objects layer', (name, title, expected) => {
    const { title: readTitle, layer } = layerOf(parseLocalBoard(JSON.stringify(legacy(name, title))));
    expect({ title: readTitle, name: (layer as { name: string }).name, kind: (layer as { kind: string }).kind }).toEqual({ ...expected, kind: 'objects' });
  });

  it('a canvas layer named Canvas 100 is not rewritten and the board fails', () => {
    expect(() => parseLocalBoard(JSON.stringify(legacy('Canvas 100')))).toThrow(UNSUPPORTED_BOARD);
  });
});
