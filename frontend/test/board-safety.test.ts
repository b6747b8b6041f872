import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';

// These tests walk megabytes of text and thousands of generated cases: bounded work that a loaded
// machine may take well past the default time for.
vi.setConfig({ testTimeout: 120_000 });
import { buildCompleteBackup, BACKUP_V2, type BoardBackup } from '../src/board/backup';
import { isBoardDocument } from '../src/board/document';
import {
  areSketchAssets,
  expandComposition,
  isConceptDraft,
  isSnapshot,
  isStoredSnapshot,
  LOCAL_BOARD_TOO_LARGE,
  parseLocalBoard,
  UNSUPPORTED_BOARD,
} from '../src/board/draft';
import { isIslandLayer } from '../src/board/layers';
import { isBoardNode, nodeContext } from '../src/board/nodes';
import { areComments, areReferences, isInspiration, isIslandPublication } from '../src/board/references';
import {
  isClassList,
  isCropSetting,
  isImagePresentation,
  isImageValue,
  isLinkTarget,
  isOriginalImage,
  isSourceReference,
} from '../src/board/values';
import {
  boardDocument,
  composition,
  dataUrl,
  definition,
  draft,
  draftPage,
  HASH,
  image,
  instance,
  NOW,
  original,
  planningPage,
  revision,
  section,
  snapshot,
  sourcePage,
  store,
  storedSnapshot,
} from './support/boards';
import { png } from './support/images';

const WORDS = ['__proto__', 'prototype', 'constructor'];
const base = { focal: { x: 0.5, y: 0.5 }, crop: { mode: 'auto' } };
const ref = (id: string, kind: string, more: object = {}) => ({ id, pageId: 'p', title: '', kind, x: 0, y: 0, width: 100, height: 100, ...more });
// Object.fromEntries defines "__proto__" as an own member, as JSON.parse does.
const own = (entries: [string, unknown][]) => Object.fromEntries(entries);
const picture = (sha256: string) => ({ width: 2, height: 1, src: dataUrl('image/png', png(2, 1)), original: original(sha256) });

/** A draft whose reference ids, asset ids and override names are the three words. */
function wordDraft(assetOf: (word: string) => string = (word) => word) {
  return draft({
    pages: [
      draftPage('p', {
        sections: [
          // A draft node may carry members of its own; this one is named "__proto__".
          section(
            's',
            own([
              ['__proto__', { polluted: true }],
              ['children', [image('i', assetOf('prototype'), { presentation: { version: 1, base, overrides: own([['constructor', base], ['prototype', base]]) } }), instance('use', 'card', {}, 'image')]],
            ]),
          ),
        ],
      }),
    ],
    composition: composition([{ id: 'card', title: 'Card', root: image('card-root', assetOf('constructor')) }]),
    sketch: [
      ...WORDS.map((word) => ref(word, 'image', { assetId: assetOf(word) })),
      ref('note', 'note', { text: 'n', anchor: { referenceId: 'constructor', region: { x: 0, y: 0, width: 1, height: 1 } } }),
      ref('ask', 'prompt', { text: 'make it', inputIds: ['__proto__', 'prototype'] }),
    ],
    inspiration: { version: 1, collections: [{ id: 'c', pageId: 'p', sectionId: 's', label: '', items: [ref('__proto__', 'link', { url: 'https://example.com', assetId: assetOf('__proto__') })] }] },
  });
}

const wordAssets = () => own(WORDS.map((word, i) => [word, picture(String(i).repeat(64))]));
const wordComments = [{ id: '__proto__', author: '', body: '', createdAt: NOW, pageId: 'p', nodeId: null, resolved: false, replies: [{ id: 'constructor', author: '', body: '', createdAt: NOW }] }];
const wordSnapshot = (more: object = {}) => storedSnapshot({ document: wordDraft(), sketchAssets: wordAssets(), comments: wordComments, ...more });

describe('ids that name members of Object.prototype', () => {
  it('a board whose ids are "__proto__", "prototype" and "constructor" loads, expands and backs up, and nothing reaches Object.prototype', async () => {
    const before = Object.getOwnPropertyNames(Object.prototype).sort();
    const text = JSON.stringify(store({ snapshot: wordSnapshot(), revisions: [revision(1, { document: wordDraft() })] }));

    const board = parseLocalBoard(text);
    const assets = board.snapshot.sketchAssets!;
    expect(Object.keys(assets)).toEqual(WORDS);
    expect(Object.getPrototypeOf(assets)).toBe(Object.prototype);
    expect(isStoredSnapshot(board.snapshot)).toBe(true);
    const expanded = expandComposition(board.snapshot.document, 'both').pages[0]!.sections[0]!;
    expect(expanded.children[1]!.image!.assetId).toBe('constructor');
    expect([Object.getPrototypeOf(expanded), Object.getOwnPropertyDescriptor(expanded, '__proto__')?.value]).toEqual([Object.prototype, { polluted: true }]);

    const reader = { read: () => new Uint8Array([1, 2, 3]) };
    const backup = await buildCompleteBackup({ schema: 'quillmere.plotweave-backup/v1', exportedAt: NOW, stored: board, draft: board.snapshot } as BoardBackup, reader);
    expect(backup.schema).toBe(BACKUP_V2);
    expect(Object.keys(backup.originals!)).toEqual(['0', '1', '2'].map((digit) => digit.repeat(64)));
    expect(parseLocalBoard(JSON.stringify(backup.stored))).toEqual(board);

    expect(Object.getOwnPropertyNames(Object.prototype).sort()).toEqual(before);
    const probe: Record<string, unknown> = {};
    expect([probe.width, probe.src, probe.original, probe.polluted, Object.getPrototypeOf(probe)]).toEqual([undefined, undefined, undefined, undefined, Object.prototype]);
  });

  // A look-up through `assets[id]` or `id in assets` would find Object.prototype's members here.
  it.each([
    ['an asset "constructor" that the assets lack', (word: string) => (word === 'constructor' ? 'constructor' : '__proto__'), own([['__proto__', picture(HASH)]])],
    ['an asset "__proto__" that the assets lack', () => '__proto__', own([['prototype', picture(HASH)]])],
    ['assets "toString" and "hasOwnProperty"', (word: string) => (word === 'prototype' ? 'toString' : 'hasOwnProperty'), {}],
  ])('refuses a snapshot using %s', (_name, assetOf, sketchAssets) => {
    expect(isSnapshot(snapshot({ document: wordDraft(assetOf), sketchAssets }))).toBe(false);
  });

  it.each(['constructor', '__proto__', 'toString'])('refuses a document whose reference names the missing asset %s', (word) => {
    expect(isBoardDocument(boardDocument({ sketch: [ref('r', 'image', { assetId: word })] }))).toBe(false);
  });

  it.each(['constructor', '__proto__', 'toString'])('refuses a prompt whose input %s names no reference', (word) => {
    expect(areReferences([ref('ask', 'prompt', { text: 'x', inputIds: [word] })], new Set(['p']))).toBe(false);
  });
});

// ---- arbitrary JSON ---------------------------------------------------------------------------

const MEMBER_NAMES = [...WORDS, 'id', 'kind', 'children', 'pages', 'sections', 'image', 'component', 'overrides', 'islandLayer', 'sketchAssets', 'original', 'src', 'assetId', 'toString'];
const { json: arbitraryJson } = fc.letrec<{ json: unknown }>((tie) => ({
  json: fc.oneof(
    { depthSize: 'small' },
    fc.constantFrom(null, true, false, 0, -1, 1.5, 1e300, '', 'section', 'group', 'constructor', '__proto__', 'https://example.com'),
    fc.string(),
    fc.double({ noNaN: true, noDefaultInfinity: true }),
    fc.array(tie('json'), { maxLength: 4 }),
    fc.array(fc.tuple(fc.oneof(fc.constantFrom(...MEMBER_NAMES), fc.string()), tie('json')), { maxLength: 5 }).map(own),
  ),
}));
// Through JSON text, so the values have exactly the shapes a parsed board can have.
const parsedJson = arbitraryJson.map((value) => JSON.parse(JSON.stringify(value) ?? 'null') as unknown);

const richDocument = boardDocument({
  pages: [
    planningPage('p', { templateId: 't', sections: [section('s', { children: [image('i', 'a', { presentation: { version: 1, base } }), instance('use', 'c', { overrides: { r: { text: 'x' } } }, 'group')] })] }),
    sourcePage('q', { annotations: [{ id: 'n', text: 'x' }] }),
  ],
  components: [definition('c', [section('r')]), definition('k', [], { owner: { kind: 'source', source: { file: 'src/components/K.astro' } } })],
  templates: [definition('t', [section('slot', { slot: 'default' })])],
  assets: [{ assetId: 'a', type: 'image/svg+xml', width: 10, height: 10, source: { kind: 'remote', url: 'https://example.com/a.svg' } }],
  sketch: [ref('x', 'image', { assetId: 'a' }), ref('y', 'stroke', { color: '#000000', points: [{ x: 0, y: 0 }, { x: 1, y: 1 }] })],
  comments: wordComments,
});
const richStore = store({ snapshot: wordSnapshot() });

/** Every path into a value, the empty path included. */
function pathsOf(value: unknown, prefix: string[] = []): string[][] {
  if (value === null || typeof value !== 'object') return [prefix];
  return [prefix, ...Object.keys(value).flatMap((key) => pathsOf((value as Record<string, unknown>)[key], [...prefix, key]))];
}

/** A copy of `value` with the member at `path` replaced (defined, so "__proto__" is a member too). */
function replaced(value: unknown, path: string[], replacement: unknown): unknown {
  if (path.length === 0) return replacement;
  const copy = structuredClone(value) as Record<string, unknown>;
  let parent = copy;
  for (const key of path.slice(0, -1)) parent = parent[key] as Record<string, unknown>;
  Object.defineProperty(parent, path[path.length - 1]!, { value: replacement, enumerable: true, writable: true, configurable: true });
  return JSON.parse(JSON.stringify(copy)) as unknown;
}

/** A valid fixture with one member somewhere replaced by arbitrary JSON. */
const mutated = (fixture: unknown) => {
  const paths = pathsOf(fixture);
  return fc.tuple(fc.nat({ max: paths.length - 1 }), parsedJson).map(([index, replacement]) => replaced(fixture, paths[index]!, replacement));
};

const VALUE_CHECKS: [string, (value: unknown) => boolean][] = [
  ['isBoardNode', (value) => isBoardNode(value, 0, nodeContext(false))],
  ['isBoardNode in a draft', (value) => isBoardNode(value, 0, nodeContext(true))],
  ['isSourceReference', isSourceReference],
  ['isImageValue', isImageValue],
  ['isImagePresentation', isImagePresentation],
  ['isCropSetting', isCropSetting],
  ['isOriginalImage', isOriginalImage],
  ['isLinkTarget', isLinkTarget],
  ['isClassList', isClassList],
  ['areComments', areComments],
  ['areReferences', (value) => areReferences(value, new Set(['p']))],
  ['isInspiration', isInspiration],
  ['isIslandLayer', isIslandLayer],
  ['isIslandPublication', isIslandPublication],
  ['isConceptDraft', isConceptDraft],
  ['isSnapshot', isSnapshot],
  ['isStoredSnapshot', isStoredSnapshot],
  ['areSketchAssets', areSketchAssets],
  ['isBoardDocument', isBoardDocument],
];

function answersOnly(value: unknown): void {
  for (const [, check] of VALUE_CHECKS) expect(typeof check(value)).toBe('boolean');
}

describe('validators on any JSON value', () => {
  it('the fixtures below are valid', () => {
    expect([isBoardDocument(richDocument), isStoredSnapshot(richStore.snapshot)]).toEqual([true, true]);
  });

  it('answer yes or no and never throw for arbitrary JSON', () => {
    fc.assert(fc.property(parsedJson, answersOnly), { numRuns: 500 });
  });

  it.each(['children', 'pages', 'sections', 'sketchAssets', 'document', 'snapshot', 'items'])('answer for a value nested 100,000 deep through %s', (key) => {
    let deep: unknown = {};
    for (let level = 0; level < 100_000; level++) deep = level % 2 ? [deep] : { kind: 'group', [key]: deep };
    answersOnly(deep);
  });

  it('answer yes or no and never throw for a valid board with one member replaced', () => {
    fc.assert(fc.property(fc.oneof(mutated(richDocument), mutated(richStore), mutated(richStore.snapshot.document)), answersOnly), { numRuns: 1000 });
  });

  it('a local board with one member replaced reads or fails only with its two messages', () => {
    fc.assert(
      fc.property(mutated(richStore), (value) => {
        try {
          parseLocalBoard(JSON.stringify(value) ?? 'null');
        } catch (error) {
          expect([LOCAL_BOARD_TOO_LARGE, UNSUPPORTED_BOARD]).toContain((error as Error).message);
        }
      }),
      { numRuns: 300 },
    );
  });
});
