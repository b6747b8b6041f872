import { afterEach, describe, expect, it, vi } from 'vitest';

// These tests walk megabytes of text and thousands of generated cases: bounded work that a loaded
// machine may take well past the default time for.
vi.setConfig({ testTimeout: 120_000 });
import {
  BACKUP_LIMIT,
  BACKUP_TOO_LARGE,
  BACKUP_V1,
  BACKUP_V2,
  backupFileName,
  buildCompleteBackup,
  collectBackupOriginals,
  CONFLICTING_ORIGINAL,
  downloadBackup,
  exportBoardBackup,
  INVALID_ORIGINAL,
  LOAD_BOARD_FIRST,
  NO_ORIGINALS_READER,
  TOO_MANY_ORIGINALS,
  type BoardBackup,
} from '../src/board/backup';
import { isBoardDocument } from '../src/board/document';
import { isSnapshot, parseLocalBoard, UNSUPPORTED_BOARD } from '../src/board/draft';
import {
  boardDocument,
  dataUrl,
  definition,
  draft,
  draftPage,
  HASH,
  image,
  instance,
  nested,
  node,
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

type Case = [name: string, value: unknown, expected: boolean];

const presentation = { version: 1, base: { focal: { x: 0.5, y: 0.5 }, crop: { mode: 'auto' } } };
const pngAsset = (more: object = {}) => ({
  assetId: 'a',
  type: 'image/png',
  width: 2,
  height: 1,
  original: original(),
  source: { kind: 'board-file', path: `plotweave/assets/media/${HASH}.png`, sha256: HASH },
  ...more,
});
const svgAsset = (assetId: string) => ({ assetId, type: 'image/svg+xml', width: 10, height: 10, source: { kind: 'remote', url: 'https://example.com/a.svg' } });
const withSections = (sections: unknown[], more: object = {}) => boardDocument({ pages: [planningPage('p', { sections })], ...more });
/** Components c0 ... c(n-1), each of whose planning nodes holds an instance of the next. */
const chain = (count: number) =>
  Array.from({ length: count }, (_, i) => definition(`c${i}`, i + 1 < count ? [instance(`i${i}`, `c${i + 1}`, {}, 'group')] : []));

describe('board document', () => {
  it.each<Case>([
    ['the least document', boardDocument(), true],
    ['format v2', boardDocument({ format: 'quillmere.plotweave/v2' }), true],
    ['format v1', boardDocument({ format: 'quillmere.plotweave/v1' }), false],
    ['another member', boardDocument({ extra: 1 }), false],
    ['no sketch', { ...boardDocument(), sketch: undefined }, false],
    ['an id "__proto__"', boardDocument({ id: '__proto__' }), false],
    ['revision 0', boardDocument({ revision: 0 }), false],
    ['no pages', boardDocument({ pages: [] }), false],
    ['40 pages', boardDocument({ pages: Array.from({ length: 40 }, (_, i) => planningPage(`p${i}`)) }), true],
    ['41 pages', boardDocument({ pages: Array.from({ length: 41 }, (_, i) => planningPage(`p${i}`)) }), false],
    ['2000 nodes', withSections(Array.from({ length: 20 }, (_, i) => section(`s${i}`, { children: Array.from({ length: 99 }, (_, j) => node(`n${i}-${j}`)) }))), true],
    ['2001 nodes', boardDocument({ pages: [planningPage('p', { sections: Array.from({ length: 20 }, (_, i) => section(`s${i}`, { children: Array.from({ length: 99 }, (_, j) => node(`n${i}-${j}`)) })) })], components: [definition('c', [node('last')])] }), false],
    ['a node at depth 12', withSections([nested(12)]), true],
    ['a node at depth 13', withSections([nested(13)]), false],
    ['a node and a page with one id', withSections([node('p')]), false],
    ['two pages with one key', boardDocument({ pages: [planningPage('p'), planningPage('q', { key: 'p' })] }), false],
    ['a component and a template sharing a key', boardDocument({ components: [definition('c', [], { key: 'card' })], templates: [definition('t', [], { key: 'card' })] }), true],
    ['two components sharing a key', boardDocument({ components: [definition('c', [], { key: 'card' }), definition('d', [], { key: 'card' })] }), false],
    ['a component and a template sharing an id', boardDocument({ components: [definition('c')], templates: [definition('c')] }), false],
    ['a top-level group in a planning page', withSections([node('g')]), true],
    ['a planning page with annotations', boardDocument({ pages: [planningPage('p', { annotations: [] })] }), false],
    ['a source page', boardDocument({ pages: [sourcePage('p', { annotations: [{ id: 'n', text: 'x' }], proposals: [{ id: 'r', label: 'L', expectedRevision: '1' }] })] }), true],
    ['a source page with sections', boardDocument({ pages: [sourcePage('p', { sections: [] })] }), false],
    ['an annotation with another member', boardDocument({ pages: [sourcePage('p', { annotations: [{ id: 'n', text: 'x', at: 1 }] })] }), false],
    ['a page of another kind', boardDocument({ pages: [planningPage('p', { kind: 'draft' })] }), false],
    ['a node with a member outside the table', withSections([node('g', { note: 1 })]), false],
    ['a template page', boardDocument({ pages: [planningPage('p', { templateId: 't' })], templates: [definition('t')] }), true],
    ['a template id naming a component', boardDocument({ pages: [planningPage('p', { templateId: 'c' })], components: [definition('c')] }), false],
    ['an instance of a component', withSections([instance('i', 'c')], { components: [definition('c', [section('r')])] }), true],
    ['an instance of a template', withSections([instance('i', 't')], { templates: [definition('t')] }), false],
    ['a source-owned component', boardDocument({ components: [definition('c', [], { owner: { kind: 'source', source: { file: 'src/components/Card.astro' } } })] }), true],
    ['an owner with another member', boardDocument({ components: [definition('c', [], { owner: { kind: 'source', source: { file: 'src/a.astro' }, nodes: [] } })] }), false],
    ['instances nested 12 components deep', boardDocument({ components: chain(12) }), true],
    ['instances nested 13 components deep', boardDocument({ components: chain(13) }), false],
    ['a component containing an instance of itself', boardDocument({ components: [definition('c', [instance('i', 'c')])] }), false],
    ['v2 with an image presentation', withSections([image('i', 'a', { presentation })], { format: 'quillmere.plotweave/v2', assets: [svgAsset('a')] }), false],
    ['v3 with an image presentation', withSections([image('i', 'a', { presentation })], { assets: [svgAsset('a')] }), true],
    ['v2 with an override presentation', withSections([instance('i', 'c', { overrides: { r: { image: { src: '', alt: '', presentation } } } })], { format: 'quillmere.plotweave/v2', components: [definition('c', [section('r')])] }), false],
    ['v2 with an original', boardDocument({ format: 'quillmere.plotweave/v2', assets: [pngAsset()] }), false],
    ['v3 with a PNG asset', boardDocument({ assets: [pngAsset()] }), true],
    ['a PNG asset with a project-file source', boardDocument({ assets: [pngAsset({ source: { kind: 'project-file', path: 'src/assets/a.png', sha256: HASH } })] }), false],
    ['a PNG asset without an original', boardDocument({ assets: [{ ...pngAsset(), original: undefined }] }), false],
    ['a board-file path of upper-case digits', boardDocument({ assets: [pngAsset({ source: { kind: 'board-file', path: `plotweave/assets/media/${'A'.repeat(64)}.png`, sha256: HASH } })] }), false],
    ['a board-file path of another extension', boardDocument({ assets: [pngAsset({ source: { kind: 'board-file', path: `plotweave/assets/media/${HASH}.jpg`, sha256: HASH } })] }), false],
    ['an SVG board file', boardDocument({ assets: [{ ...svgAsset('a'), source: { kind: 'board-file', path: `plotweave/assets/media/${HASH}.svg`, sha256: HASH } }] }), true],
    ['an SVG with an original', boardDocument({ assets: [{ ...svgAsset('a'), original: original() }] }), false],
    ['a remote asset over http', boardDocument({ assets: [{ ...svgAsset('a'), source: { kind: 'remote', url: 'http://example.com/a.svg' } }] }), false],
    ['a WebP of 40,000,000 pixels', boardDocument({ assets: [{ ...svgAsset('a'), type: 'image/webp', width: 8000, height: 5000 }] }), true],
    ['a WebP of more pixels', boardDocument({ assets: [{ ...svgAsset('a'), type: 'image/webp', width: 8001, height: 5000 }] }), false],
    ['two assets with one id', boardDocument({ assets: [svgAsset('a'), svgAsset('a')] }), false],
    ['an image naming a missing asset', withSections([image('i', 'x')]), false],
    ['a sketch reference naming an asset', boardDocument({ assets: [svgAsset('a')], sketch: [{ id: 'r', pageId: 'p', title: '', kind: 'image', assetId: 'a', x: 0, y: 0, width: 20, height: 20 }] }), true],
    ['a sketch reference naming a missing asset', boardDocument({ sketch: [{ id: 'r', pageId: 'p', title: '', kind: 'image', assetId: 'a', x: 0, y: 0, width: 20, height: 20 }] }), false],
    ['an inspiration item naming a missing asset', boardDocument({ inspiration: { version: 1, collections: [{ id: 'c', pageId: 'p', sectionId: 's', label: '', items: [{ id: 'r', pageId: 'p', title: '', kind: 'image', assetId: 'a', x: 0, y: 0, width: 20, height: 20 }] }] } }), false],
    ['a review with another member', boardDocument({ review: { status: 'draft', note: '', author: '', updatedAt: NOW, by: 1 } }), false],
    ['sharing with another member', boardDocument({ sharing: { visibility: 'private', allowComments: true, by: 1 } }), false],
  ])('%s', (_name, value, expected) => {
    expect(isBoardDocument(value)).toBe(expected);
  });
});

// ---- complete backups -----------------------------------------------------------------------

const DIGEST_B = 'b'.repeat(64);
const pictureOf = (sha256: string, more: Record<string, unknown> = {}) => ({ width: 2, height: 1, src: dataUrl('image/png', png(2, 1)), original: original(sha256, more) });
const backupWith = (storedAssets: object | undefined, draftAssets?: object, more: object = {}): BoardBackup =>
  ({
    schema: BACKUP_V1,
    exportedAt: NOW,
    stored: store({ snapshot: storedSnapshot(storedAssets ? { sketchAssets: storedAssets } : {}) }),
    draft: snapshot(draftAssets ? { sketchAssets: draftAssets } : {}),
    ...more,
  }) as unknown as BoardBackup;
const readerOf = (bytes: Map<string, Uint8Array>) => ({ read: vi.fn((o: { sha256: string }) => Promise.resolve(bytes.get(o.sha256)!)) });

describe('complete backup', () => {
  it('a backup with neither originals nor presentations stays v1 without originals', async () => {
    const backup = backupWith(undefined);
    const built = await buildCompleteBackup(backup);
    expect(built).toBe(backup);
    expect(built.schema).toBe(BACKUP_V1);
    expect('originals' in built).toBe(false);
  });

  it('a presentation without originals gives v2 with empty originals, schema first', async () => {
    const presented = draft({ pages: [draftPage('p', { sections: [section('s', { children: [node('i', { kind: 'image', image: { src: 'https://example.com/a.png', alt: '', presentation } })] })] })] });
    const built = await buildCompleteBackup({ ...backupWith(undefined), draft: snapshot({ document: presented }) } as unknown as BoardBackup);
    expect(Object.keys(built)).toEqual(['schema', 'exportedAt', 'stored', 'draft', 'originals']);
    expect([built.schema, built.originals]).toEqual([BACKUP_V2, {}]);
  });

  it('is built, named and checked round trip', async () => {
    const bytes = new Map([
      [HASH, new Uint8Array([1, 2, 3])],
      [DIGEST_B, new Uint8Array([4, 5, 6])],
    ]);
    const reader = readerOf(bytes);
    const backup = backupWith({ one: pictureOf(HASH), two: pictureOf(HASH) }, { three: pictureOf(DIGEST_B) });
    const built = await buildCompleteBackup(backup, reader);
    const text = JSON.stringify(built);
    const read = JSON.parse(text) as BoardBackup;

    expect(Object.keys(read)).toEqual(['schema', 'exportedAt', 'stored', 'draft', 'originals']);
    expect(read.schema).toBe(BACKUP_V2);
    expect(reader.read.mock.calls.map(([o]) => o.sha256)).toEqual([HASH, DIGEST_B]);
    expect(Object.entries(read.originals!).map(([digest, base64]) => [digest, [...Buffer.from(base64, 'base64')]])).toEqual([
      [HASH, [1, 2, 3]],
      [DIGEST_B, [4, 5, 6]],
    ]);
    expect(parseLocalBoard(JSON.stringify(read.stored))).toEqual(backup.stored);
    expect(isSnapshot(read.draft)).toBe(true);
    expect(backupFileName(read.stored.snapshot.document.title)).toBe('plotweave-Board-backup.json');
  });

  const distinct = (count: number) => Object.fromEntries(Array.from({ length: count }, (_, i) => [`a${i}`, pictureOf(i.toString(16).padStart(64, '0'), { byteLength: 1 })]));

  it.each([
    ['two pictures sharing one original with equal metadata', { a: pictureOf(HASH), b: pictureOf(HASH) }, undefined, [HASH]],
    ['the same original in the saved and working snapshots', { a: pictureOf(HASH) }, { b: pictureOf(HASH) }, [HASH]],
    ['the saved originals before the working ones', { a: pictureOf(DIGEST_B) }, { b: pictureOf(HASH) }, [DIGEST_B, HASH]],
    ['32 distinct originals of one byte', distinct(32), undefined, Object.keys(distinct(32)).map((_, i) => i.toString(16).padStart(64, '0'))],
  ])('collects %s', (_name, stored, working, digests) => {
    expect(collectBackupOriginals(backupWith(stored, working)).map((o) => o.sha256)).toEqual(digests);
  });

  it.each([
    ['an invalid original', backupWith({ a: { ...pictureOf(HASH), original: { sha256: HASH } } }), INVALID_ORIGINAL],
    ['one original with two byte lengths', backupWith({ a: pictureOf(HASH) }, { b: pictureOf(HASH, { byteLength: 4 }) }), CONFLICTING_ORIGINAL],
    ['33 distinct originals of one byte', backupWith(distinct(33)), TOO_MANY_ORIGINALS],
    ['originals of 33,554,433 bytes', backupWith({ a: pictureOf(HASH, { byteLength: 8_388_608 }), b: pictureOf('1'.repeat(64), { byteLength: 8_388_608 }), c: pictureOf('2'.repeat(64), { byteLength: 8_388_608 }), d: pictureOf('3'.repeat(64), { byteLength: 8_388_608 }), e: pictureOf('4'.repeat(64), { byteLength: 1 }) }), TOO_MANY_ORIGINALS],
  ])('refuses %s', async (_name, backup, message) => {
    expect(() => collectBackupOriginals(backup)).toThrow(message);
    await expect(buildCompleteBackup(backup, readerOf(new Map()))).rejects.toThrow(message);
  });

  it('refuses originals without a reader', async () => {
    await expect(buildCompleteBackup(backupWith({ a: pictureOf(HASH) }))).rejects.toThrow(NO_ORIGINALS_READER);
  });

  it('refuses by the estimate, before reading any original', async () => {
    // Four originals of 8 MiB estimate 44,739,528 bytes; 5.6 MB of JSON takes the total past 48 MiB.
    const assets = Object.fromEntries([HASH, '1'.repeat(64), '2'.repeat(64), '3'.repeat(64)].map((digest, i) => [`a${i}`, pictureOf(digest, { byteLength: 8_388_608 })]));
    const reader = readerOf(new Map());
    const backup = backupWith(assets, undefined, {});
    (backup.draft as unknown as Record<string, unknown>).note = 'x'.repeat(5_600_000);
    await expect(buildCompleteBackup(backup, reader)).rejects.toThrow(BACKUP_TOO_LARGE);
    expect(reader.read).not.toHaveBeenCalled();
  }, 60_000);

  it.each([
    [3, undefined],
    [300, BACKUP_TOO_LARGE],
  ])('checks the written size: %i bytes read for an original estimated at 3', async (length, message) => {
    // A working copy padded to 100 bytes below 48 MiB: the estimate passes, and the written
    // backup passes or fails by the bytes the reader really gives.
    const backup = backupWith({ a: pictureOf(HASH) });
    const bare = JSON.stringify(backup).length + ',"note":""'.length;
    (backup.draft as unknown as Record<string, unknown>).note = 'x'.repeat(BACKUP_LIMIT - 100 - bare);
    const built = buildCompleteBackup(backup, { read: () => new Uint8Array(length) });
    if (message) await expect(built).rejects.toThrow(message);
    else expect((await built).schema).toBe(BACKUP_V2);
  }, 60_000);

  it.each([
    ['Board', 'plotweave-Board-backup.json'],
    ['Café menu', 'plotweave-Caf--menu-backup.json'],
    ['a_b-c/d😀', 'plotweave-a_b-c-d---backup.json'],
    ['x'.repeat(100), `plotweave-${'x'.repeat(80)}-backup.json`],
    ['', 'plotweave--backup.json'],
  ])('the download name of %j is %s', (title, name) => {
    expect(backupFileName(title)).toBe(name);
  });
});

describe('export and download', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('offers the compact JSON under the backup name and gives the URL back after 10 seconds', async () => {
    vi.useFakeTimers();
    const create = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:backup');
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockReturnValue(undefined);
    const clicked: string[][] = [];
    const link = { href: '', download: '', click: () => clicked.push([link.href, link.download]) };
    const page = { createElement: (name: string) => (name === 'a' ? link : undefined) } as unknown as Document;
    const backup = backupWith(undefined);
    backup.stored.snapshot.document.title = 'My board';

    downloadBackup(backup, page);

    expect(clicked).toEqual([['blob:backup', 'plotweave-My-board-backup.json']]);
    const blob = create.mock.calls[0]![0] as Blob;
    expect(blob.type).toBe('application/json');
    expect(await blob.text()).toBe(JSON.stringify(backup));
    vi.advanceTimersByTime(9_999);
    expect(revoke).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(revoke).toHaveBeenCalledWith('blob:backup');
  });

  it('stops without a loaded board', async () => {
    await expect(exportBoardBackup(undefined)).rejects.toThrow(LOAD_BOARD_FIRST);
  });

  it('keeps the history up to the saved revision and adds the saved snapshot when missing', async () => {
    const saved = storedSnapshot({ revision: 3 });
    const history = [revision(1, { label: 'First' }), revision(2, { label: 'Second' }), revision(4, { label: 'Later' })];
    const backup = await exportBoardBackup({ snapshot: saved as never, history: history as never, draft: snapshot() as never }, undefined, new Date(NOW));
    expect(backup.schema).toBe(BACKUP_V1);
    expect(backup.exportedAt).toBe(NOW);
    expect(backup.stored.revisions.map((entry) => [entry.revision, entry.label])).toEqual([
      [1, 'First'],
      [2, 'Second'],
      [3, 'Saved snapshot'],
    ]);
    expect(Object.keys(backup.stored.revisions[2]!)).toEqual(['revision', 'savedAt', 'label', 'document']);
  });

  it('stops when the saved part would not load again', async () => {
    const history = Array.from({ length: 30 }, (_, i) => revision(i + 1));
    const board = { snapshot: storedSnapshot({ revision: 31 }) as never, history: history as never, draft: snapshot() as never };
    await expect(exportBoardBackup(board)).rejects.toThrow(UNSUPPORTED_BOARD);
  });
});
