import { describe, expect, it } from 'vitest';
import { isIslandLayer } from '../src/board/layers';
import { isBoardNode, nodeContext } from '../src/board/nodes';
import { areComments, areReferences, isInspiration, isIslandPublication, isReview, isSharing, referenceAssetIds } from '../src/board/references';
import {
  isBoardId,
  isClassList,
  isColour,
  isCropSetting,
  isDateTime,
  isImagePresentation,
  isImageValue,
  isKey,
  isLinkTarget,
  isOriginalImage,
  isProjectPath,
  isReferenceId,
  isSourceReference,
  isTitle,
} from '../src/board/values';

const HASH = 'a'.repeat(64);
const NOW = '2024-05-06T07:08:09.010Z';
const UUID = '123e4567-e89b-42d3-a456-426614174000';

type Case = [name: string, value: unknown, expected: boolean];

function table(check: (value: unknown) => boolean, cases: Case[]): void {
  it.each(cases)('%s', (_name, value, expected) => {
    expect(check(value)).toBe(expected);
  });
}

describe('value rules', () => {
  describe('title text', () =>
    table(isTitle, [
      ['200 code units', 'a'.repeat(200), true],
      ['201 code units', 'a'.repeat(201), false],
      ['199 letters and an emoji (2 units)', `${'a'.repeat(199)}😀`, false],
      ['198 letters and an emoji', `${'a'.repeat(198)}😀`, true],
      ['a number', 1, false],
    ]));

  describe('board id', () =>
    table(isBoardId, [
      ['one character', 'a', true],
      ['100 characters', 'a'.repeat(100), true],
      ['101 characters', 'a'.repeat(101), false],
      ['empty', '', false],
      ['"constructor"', 'constructor', false],
      ['"prototype"', 'prototype', false],
      ['"__proto__"', '__proto__', false],
    ]));

  describe('reference id', () =>
    table(isReferenceId, [
      ['"constructor"', 'constructor', true],
      ['"__proto__"', '__proto__', true],
      ['empty', '', false],
      ['101 characters', 'a'.repeat(101), false],
    ]));

  describe('key', () =>
    table(isKey, [
      ['groups joined by hyphens', 'home-2-page', true],
      ['upper case', 'Home', false],
      ['a double hyphen', 'a--b', false],
      ['a trailing hyphen', 'a-', false],
      ['80 characters', 'a'.repeat(80), true],
      ['81 characters', 'a'.repeat(81), false],
      ['empty', '', false],
    ]));

  describe('date-time', () =>
    table(isDateTime, [
      ['UTC with milliseconds', NOW, true],
      ['seconds only', '2024-05-06T07:08:09Z', true],
      ['an offset', '2024-05-06T07:08:09+02:00', true],
      ['the 29th of February of a leap year', '2024-02-29T00:00:00Z', true],
      ['the 29th of February of another year', '2023-02-29T00:00:00Z', false],
      ['month 13', '2024-13-01T00:00:00Z', false],
      ['hour 24', '2024-01-01T24:00:00Z', false],
      ['a date alone', '2024-01-01', false],
      ['no zone', '2024-01-01T00:00:00', false],
      ['41 characters', `2024-01-01T00:00:00.${'0'.repeat(20)}Z`, false],
      ['words', 'yesterday', false],
    ]));

  describe('colour', () =>
    table(isColour, [
      ['lower case', '#a0b1c2', true],
      ['upper case', '#A0B1C2', true],
      ['three digits', '#abc', false],
      ['no hash', 'a0b1c2', false],
    ]));

  describe('link target', () =>
    table(isLinkTarget, [
      ['empty', '', true],
      ['a fragment of letters, digits and a hyphen', '#top-2', true],
      ['a fragment with a space', '#a b', false],
      ['a site path', '/about', true],
      ['a protocol-relative URL', '//example.com', false],
      ['an https URL', 'https://example.com/a?b', true],
      ['an http URL', 'http://example.com', true],
      ['an upper-case scheme', 'HTTPS://example.com', false],
      ['a URL with a user name', 'https://me@example.com', false],
      ['a URL with a password', 'https://me:pw@example.com', false],
      ['"mailto:" with nothing after it', 'mailto:', false],
      ['a mail link', 'mailto:me@example.com', true],
      ['a phone link', 'tel:+441234', true],
      ['a script link', 'javascript:alert(1)', false],
      ['a backslash', '/a\\b', false],
      ['a tab', '/a\tb', false],
      ['U+007F', '/a\u007f', false],
      ['2048 characters', `/${'a'.repeat(2047)}`, true],
      ['2049 characters', `/${'a'.repeat(2048)}`, false],
    ]));

  describe('class list', () =>
    table(isClassList, [
      ['256 tokens', Array(256).fill('a').join(' '), true],
      ['257 tokens', Array(257).fill('a').join(' '), false],
      ['a tab, line feed, form feed and carriage return', 'a\tb\nc\fd\re', true],
      ['a vertical tab', 'a\u000bb', false],
      ['U+0008', 'a\u0008', false],
      ['U+007F', 'a\u007f', false],
      ['8192 characters', 'a'.repeat(8192), true],
      ['8193 characters', 'a'.repeat(8193), false],
    ]));

  describe('project path', () =>
    table(isProjectPath, [
      ['under src', 'src/pages/index.astro', true],
      ['under public', 'public/a_b-c.json', true],
      ['elsewhere', 'lib/a.astro', false],
      ['an empty segment', 'src//a.astro', false],
      ['a dot segment', 'src/./a.astro', false],
      ['a parent segment', 'src/../a.astro', false],
      ['a trailing slash', 'src/a/', false],
      ['"src/" alone', 'src/', false],
      ['a space', 'src/a b.astro', false],
    ]));

  describe('source reference', () =>
    table(isSourceReference, [
      ['a page file', { file: 'src/pages/index.astro' }, true],
      ['a component with content and island', { file: 'src/a.tsx', content: 'src/content/a.json', island: 'site/hero-1' }, true],
      ['another extension', { file: 'src/a.js' }, false],
      ['content that is not JSON', { file: 'src/a.astro', content: 'src/a.md' }, false],
      ['an island of one group', { file: 'src/a.astro', island: 'hero' }, false],
      ['an upper-case island', { file: 'src/a.astro', island: 'Site/hero' }, false],
      ['another member', { file: 'src/a.astro', line: 1 }, false],
      ['no file', {}, false],
    ]));

  describe('crop setting', () => {
    const manual = (rect: object) => ({ focal: { x: 0, y: 1 }, crop: { mode: 'manual', rect } });
    table(isCropSetting, [
      ['automatic', { focal: { x: 0.5, y: 0.5 }, crop: { mode: 'auto' } }, true],
      ['a rect up to the edge', manual({ x: 0.5, y: 0, width: 0.5, height: 1 }), true],
      ['x 0.5 and width 0.6', manual({ x: 0.5, y: 0, width: 0.6, height: 1 }), false],
      ['a zero width', manual({ x: 0, y: 0, width: 0, height: 1 }), false],
      ['automatic with a rect', { focal: { x: 0, y: 0 }, crop: { mode: 'auto', rect: { x: 0, y: 0, width: 1, height: 1 } } }, false],
      ['a focal point outside', { focal: { x: 1.1, y: 0 }, crop: { mode: 'auto' } }, false],
      ['no focal point', { crop: { mode: 'auto' } }, false],
    ]);
  });

  describe('image presentation', () => {
    const base = { focal: { x: 0.5, y: 0.5 }, crop: { mode: 'auto' } };
    const overrides = (count: number) => Object.fromEntries(Array.from({ length: count }, (_, i) => [`m${i}`, base]));
    table(isImagePresentation, [
      ['a base alone', { version: 1, base }, true],
      ['8 overrides', { version: 1, base, overrides: overrides(8) }, true],
      ['9 overrides', { version: 1, base, overrides: overrides(9) }, false],
      ['an override named "constructor"', { version: 1, base, overrides: { constructor: base } }, true],
      ['an override named "__proto__"', JSON.parse(`{"version":1,"base":${JSON.stringify(base)},"overrides":{"__proto__":${JSON.stringify(base)}}}`), false],
      ['an override name beginning with "-"', { version: 1, base, overrides: { '-a': base } }, false],
      ['version 2', { version: 2, base }, false],
    ]);
  });

  describe('image value', () =>
    table(isImageValue, [
      ['an https image', { src: 'https://example.com/a.png', alt: '' }, true],
      ['an asset', { src: '', alt: 'A', assetId: 'constructor' }, true],
      ['an asset with a src', { src: 'https://example.com/a.png', alt: '', assetId: 'a' }, false],
      ['an http image', { src: 'http://example.com/a.png', alt: '' }, false],
      ['an image with a user name', { src: 'https://me@example.com/a.png', alt: '' }, false],
      ['no alt', { src: '' }, false],
      ['an alt of 5001', { src: '', alt: 'a'.repeat(5001) }, false],
      ['a presentation', { src: '', alt: '', presentation: { version: 1, base: { focal: { x: 0, y: 0 }, crop: { mode: 'auto' } } } }, true],
    ]));

  describe('original image', () => {
    const original = { sha256: HASH, type: 'image/png', byteLength: 10, width: 300, height: 200, orientation: 1, encodedWidth: 300, encodedHeight: 200 };
    table(isOriginalImage, [
      ['upright', original, true],
      ['orientation 6 with the stored size turned', { ...original, orientation: 6, encodedWidth: 200, encodedHeight: 300 }, true],
      ['orientation 6 with the stored size upright', { ...original, orientation: 6 }, false],
      ['a JPEG', { ...original, type: 'image/jpeg' }, true],
      ['a GIF', { ...original, type: 'image/gif' }, false],
      ['8,388,609 bytes', { ...original, byteLength: 8_388_609 }, false],
      ['a side of 8193', { ...original, width: 8193, encodedWidth: 8193 }, false],
      ['upper-case digest', { ...original, sha256: 'A'.repeat(64) }, false],
    ]);
  });
});

// ---- nodes ------------------------------------------------------------------------------------

const node = (id: string, more: object = {}) => ({ id, kind: 'group', title: '', text: '', class: '', children: [], ...more });

function nodeIsValid(value: unknown, draft = false): boolean {
  return isBoardNode(value, 0, nodeContext(draft));
}

describe('board node', () => {
  const layer = { id: 'l1', kind: 'objects', name: 'Objects 1', level: 0, drawings: [] };
  table(nodeIsValid, [
    ['a group', node('a'), true],
    ['an unknown kind', node('a', { kind: 'video' }), false],
    ['an id "constructor"', node('constructor'), false],
    ['a section holding a group', node('a', { kind: 'section', children: [node('b')] }), true],
    ['a heading holding a node', node('a', { kind: 'heading', children: [node('b')] }), false],
    ['101 children', node('a', { children: Array.from({ length: 101 }, (_, i) => node(`c${i}`)) }), false],
    ['a child repeating the id', node('a', { children: [node('a')] }), false],
    ['a button link', node('a', { kind: 'button', href: '/x' }), true],
    ['a link on a heading', node('a', { kind: 'heading', href: '/x' }), false],
    ['an image on an image', node('a', { kind: 'image', image: { src: '', alt: '' } }), true],
    ['an image on a group', node('a', { image: { src: '', alt: '' } }), false],
    ['an instance', node('a', { component: { id: 'c', overrides: { 'r/x': { text: 'T', class: 'b' } } } }), true],
    ['an instance with children', node('a', { component: { id: 'c' }, children: [node('b')] }), false],
    ['an instance of "prototype"', node('a', { component: { id: 'prototype' } }), false],
    ['an override with another member', node('a', { component: { id: 'c', overrides: { r: { title: 'x' } } } }), false],
    ['501 overrides', node('a', { component: { id: 'c', overrides: Object.fromEntries(Array.from({ length: 501 }, (_, i) => [`r${i}`, {}])) } }), false],
    ['a slot', node('a', { slot: 'default' }), true],
    ['a slot with a class', node('a', { slot: 'default', class: 'x' }), false],
    ['another slot name', node('a', { slot: 'main' }), false],
    ['a component role', node('a', { componentRole: 'hero.title_1' }), true],
    ['a component role "constructor"', node('a', { componentRole: 'constructor' }), false],
    ['an input control', node('a', { kind: 'input', control: { type: 'email', required: true } }), true],
    ['a control of another type', node('a', { kind: 'input', control: { type: 'file' } }), false],
    ['a control on a group', node('a', { control: {} }), false],
    ['an island layer on a group', node('a', { islandLayer: layer }), true],
    ['an island layer on a section', node('a', { kind: 'section', islandLayer: layer }), false],
    ['another member', node('a', { style: {} }), false],
  ]);

  describe('in a concept draft', () => {
    const section = (id: string, more: object = {}) => node(id, { kind: 'section', ...more });
    table((value) => nodeIsValid(value, true), [
      ['a section', section('a'), true],
      ['a group at the top', node('a'), false],
      ['a nested section', section('a', { children: [section('b')] }), false],
      ['a member outside the table', section('a', { note: 1 }), true],
      ['a style member', section('a', { style: {} }), false],
      ['an origin member', section('a', { origin: {} }), false],
      ['a mobile member', section('a', { mobile: {} }), false],
      ['a slot on a section', section('a', { slot: 'default' }), true],
      ['a slot on a nested heading', section('a', { children: [node('b', { kind: 'heading', slot: 'default' })] }), false],
      ['a slot on an instance', section('a', { slot: 'default', component: { id: 'c' } }), false],
      ['an override with an empty name', section('a', { component: { id: 'c', overrides: { '': {} } } }), false],
    ]);
  });

  it('counts the nodes of the document and collects instances and image assets', () => {
    const context = nodeContext(false);
    const image = node('i', { kind: 'image', image: { src: '', alt: '', assetId: 'x' } });
    expect(isBoardNode(node('a', { children: [image, node('b', { component: { id: 'c', overrides: { r: { image: { src: '', alt: '', assetId: 'y' } } } } })] }), 0, context)).toBe(true);
    expect([context.count, context.componentIds, context.assetIds, [...context.ids]]).toEqual([3, ['c'], ['x', 'y'], ['a', 'i', 'b']]);
  });
});

// ---- comments, review, sharing ----------------------------------------------------------------

const reply = (id: string, more: object = {}) => ({ id, author: 'Ann', body: 'Hi', createdAt: NOW, ...more });
const comment = (id: string, more: object = {}) => ({ ...reply(id), pageId: 'p', nodeId: null, resolved: false, replies: [], ...more });

describe('comments', () =>
  table(areComments, [
    ['none', [], true],
    ['a comment with a reply and a target', [comment('c', { replies: [reply('r', { editedAt: NOW, actorId: 'u' })], target: { label: 'Hero', revision: 3, view: { scope: 'both', componentId: 'k' }, contentHash: HASH } })], true],
    ['a comment on a node address', [comment('c', { nodeId: 'a/b', nodeIds: ['a/b', 'c'] })], true],
    ['a reply with a page id', [comment('c', { replies: [reply('r', { pageId: 'p' })] })], false],
    ['a reply repeating a comment id', [comment('c'), comment('d', { replies: [reply('c')] })], false],
    ['two comments with one id', [comment('c'), comment('c')], false],
    ['200 comments', Array.from({ length: 200 }, (_, i) => comment(`c${i}`)), true],
    ['201 comments', Array.from({ length: 201 }, (_, i) => comment(`c${i}`)), false],
    ['51 replies', [comment('c', { replies: Array.from({ length: 51 }, (_, i) => reply(`r${i}`)) })], false],
    ['no resolved member', [{ ...comment('c'), resolved: undefined }], false],
    ['an empty node address', [comment('c', { nodeId: '' })], false],
    ['a target of revision 0', [comment('c', { target: { label: '', revision: 0 } })], false],
    ['a view of another scope', [comment('c', { target: { label: '', revision: 1, view: { scope: 'all' } } })], false],
    ['a bad date', [comment('c', { createdAt: 'now' })], false],
    ['not an array', {}, false],
  ]));

describe('review and sharing', () => {
  const review = { status: 'needs-review', note: '', author: 'Ann', updatedAt: NOW };
  it.each([
    [review, true, true],
    [{ ...review, status: 'done' }, true, false],
    [{ ...review, extra: 1 }, true, false],
    [{ ...review, extra: 1 }, false, true],
  ])('review %j (exact %s) -> %s', (value, exact, expected) => {
    expect(isReview(value, exact)).toBe(expected);
  });
  it.each([
    [{ visibility: 'unlisted', allowComments: true }, true, true],
    [{ visibility: 'public', allowComments: true }, true, false],
    [{ visibility: 'private', allowComments: 1 }, true, false],
    [{ visibility: 'private', allowComments: false, extra: 1 }, true, false],
    [{ visibility: 'private', allowComments: false, extra: 1 }, false, true],
  ])('sharing %j (exact %s) -> %s', (value, exact, expected) => {
    expect(isSharing(value, exact)).toBe(expected);
  });
});

// ---- references -------------------------------------------------------------------------------

const ref = (id: string, kind: string, more: object = {}) => ({ id, pageId: 'p', title: '', kind, x: 0, y: 0, width: 100, height: 100, ...more });
const note = (id: string, more: object = {}) => ref(id, 'note', { text: 'n', ...more });
const prompt = (id: string, more: object = {}) => ref(id, 'prompt', { text: 'make it', ...more });
const stroke = (id: string) => ref(id, 'stroke', { color: '#000000', points: [{ x: 0, y: 0 }, { x: 1, y: 1 }] });
const region = { x: 0, y: 0, width: 0.5, height: 0.5 };
const PAGES = new Set(['p', 'q']);

describe('references', () => {
  table((value) => areReferences(value, PAGES), [
    ['absent', undefined, true],
    ['one of each kind', [ref('i', 'image', { assetId: 'a', mediaKind: 'svg' }), ref('s', 'island', { reference: 'site/hero' }), ref('l', 'link', { url: 'HTTPS://example.com', description: 'd' }), note('n'), prompt('pr', { inputIds: ['i'], useBrandGuide: true }), ref('b', 'brand-asset', { inputIds: ['pr'], model: 'm/1:x', assetId: 'z' }), stroke('st'), ref('r', 'rectangle', { color: '#FFFFFF' }), ref('t', 'text', { text: 'Hi', fontSize: 12 })], true],
    ['an unknown kind', [ref('a', 'video')], false],
    ['a member of another kind', [ref('a', 'image', { url: 'https://example.com' })], false],
    ['a page not allowed', [ref('a', 'image', { pageId: 'x' })], false],
    ['two references with one id', [ref('a', 'image'), ref('a', 'image')], false],
    ['ids "__proto__" and "constructor"', [ref('__proto__', 'image'), ref('constructor', 'image')], true],
    ['a width of 15.9', [ref('a', 'image', { width: 15.9 })], false],
    ['a height of 4000', [ref('a', 'image', { height: 4000 })], true],
    ['x of -20,000', [ref('a', 'image', { x: -20_000 })], true],
    ['y of 20,001', [ref('a', 'image', { y: 20_001 })], false],
    ['81 references', Array.from({ length: 81 }, (_, i) => ref(`r${i}`, 'image')), false],
    ['a group of two on one page', [ref('a', 'image', { groupId: 'g' }), ref('b', 'image', { groupId: 'g' })], true],
    ['a group of one', [ref('a', 'image', { groupId: 'g' })], false],
    ['a group over two pages', [ref('a', 'image', { groupId: 'g' }), ref('b', 'image', { groupId: 'g', pageId: 'q' })], false],
    ['an island with a publication', [ref('a', 'island', { reference: `published:${UUID}`, publication: { id: UUID, sha256: HASH, author: 'A', version: 1, origin: 'https://example.com' } })], true],
    ['a publication under another reference', [ref('a', 'island', { reference: 'site/hero', publication: { id: UUID, sha256: HASH, author: 'A', version: 1, origin: 'https://example.com' } })], false],
    ['a publication without a reference', [ref('a', 'island', { publication: { id: UUID, sha256: HASH, author: 'A', version: 1, origin: 'https://example.com' } })], false],
    ['an island reference beginning with "/"', [ref('a', 'island', { reference: '/hero' })], false],
    ['a link without a url', [ref('a', 'link')], false],
    ['a link to ftp', [ref('a', 'link', { url: 'ftp://example.com' })], false],
    ['a link with a password', [ref('a', 'link', { url: 'https://a:b@example.com' })], false],
    ['a note anchored to an image', [ref('i', 'image'), note('n', { anchor: { referenceId: 'i', region } })], true],
    ['a note anchored to a stroke of its page', [stroke('s'), note('n', { anchor: { referenceId: 's', region } })], false],
    ['a note anchored to a stroke of another page', [{ ...stroke('s'), pageId: 'q' }, note('n', { anchor: { referenceId: 's', region } })], true],
    ['a note anchored to a region outside', [ref('i', 'image'), note('n', { anchor: { referenceId: 'i', region: { ...region, x: 0.6 } } })], false],
    ['a layer prompt note', [note('n', { layerPrompt: { layerId: 'layer_1' } })], true],
    ['an empty layer prompt', [note('n', { layerPrompt: {} })], true],
    ['a layer prompt with an anchor', [ref('i', 'image'), note('n', { layerPrompt: {}, anchor: { referenceId: 'i', region } })], false],
    ['a layer prompt of 2001', [note('n', { layerPrompt: {}, text: 'a'.repeat(2001) })], false],
    ['a layer prompt holding U+0000', [note('n', { layerPrompt: {}, text: 'a\u0000' })], false],
    ['a note of 5001', [note('n', { text: 'a'.repeat(5001) })], false],
    ['a prompt with 4 inputs', [...['a', 'b', 'c', 'd'].map((id) => ref(id, 'image')), prompt('p1', { inputIds: ['a', 'b', 'c', 'd'] })], true],
    ['a prompt with 5 inputs', [...['a', 'b', 'c', 'd', 'e'].map((id) => ref(id, 'image')), prompt('p1', { inputIds: ['a', 'b', 'c', 'd', 'e'] })], false],
    ['a prompt with a repeated input', [ref('a', 'image'), prompt('p1', { inputIds: ['a', 'a'] })], false],
    ['a prompt whose input is another prompt', [prompt('p0'), prompt('p1', { inputIds: ['p0'] })], false],
    ['a prompt whose input is itself', [prompt('p1', { inputIds: ['p1'] })], false],
    ['a prompt whose input is missing', [prompt('p1', { inputIds: ['x'] })], false],
    ['a prompt whose input is on another page', [ref('a', 'image', { pageId: 'q' }), prompt('p1', { inputIds: ['a'] })], false],
    ['a brand asset whose input is an image', [ref('a', 'image'), ref('b', 'brand-asset', { inputIds: ['a'] })], false],
    ['a brand asset with 32 iterations', [ref('b', 'brand-asset', { iterations: Array.from({ length: 32 }, (_, i) => ({ assetId: `a${i}` })), iterationIndex: 31 })], true],
    ['a brand asset with 33 iterations', [ref('b', 'brand-asset', { iterations: Array.from({ length: 33 }, (_, i) => ({ assetId: `a${i}` })), iterationIndex: 0 })], false],
    ['2 iterations and iterationIndex 2', [ref('b', 'brand-asset', { iterations: [{ assetId: 'a' }, { assetId: 'b' }], iterationIndex: 2 })], false],
    ['an iterationIndex without iterations', [ref('b', 'brand-asset', { iterationIndex: 0 })], false],
    ['iterations beside an own asset', [ref('b', 'brand-asset', { iterations: [{ assetId: 'a' }], iterationIndex: 0, assetId: 'x' })], false],
    ['a model with a space', [ref('b', 'brand-asset', { model: 'a b' })], false],
    ['a stroke with one point', [ref('s', 'stroke', { color: '#000000', points: [{ x: 0, y: 0 }] })], false],
    ['a stroke point outside its box', [ref('s', 'stroke', { color: '#000000', points: [{ x: 0, y: 0 }, { x: 1.5, y: 0 }] })], false],
    ['a rectangle without a colour', [ref('r', 'rectangle')], false],
    ['a text of only spaces', [ref('t', 'text', { text: '   ' })], false],
    ['a text with a line break', [ref('t', 'text', { text: 'a\nb' })], false],
    ['a text with U+2028', [ref('t', 'text', { text: 'a\u2028b' })], false],
    ['a text with a lone surrogate', [ref('t', 'text', { text: 'a\ud800' })], false],
    ['a text of 257', [ref('t', 'text', { text: 'a'.repeat(257) })], false],
  ]);

  it('takes a limit other than 80', () => {
    expect(areReferences([ref('a', 'image'), ref('b', 'image')], PAGES, 1)).toBe(false);
  });

  it.each([
    [ref('b', 'brand-asset', { iterations: [{ assetId: 'x' }, { assetId: 'y' }], iterationIndex: 0 }), ['x', 'y']],
    [ref('b', 'brand-asset', { assetId: 'z' }), ['z']],
    [ref('i', 'image', { assetId: '__proto__' }), ['__proto__']],
    [ref('l', 'link', { url: 'https://a.b', assetId: 'l' }), ['l']],
    [ref('i', 'image'), []],
    [note('n'), []],
  ])('the asset ids of %j are %j', (reference, expected) => {
    expect(referenceAssetIds(reference)).toEqual(expected);
  });
});

describe('island publication', () => {
  const publication = { id: UUID, sha256: HASH, author: 'A', version: 1, origin: 'https://example.com' };
  table(isIslandPublication, [
    ['an https origin', publication, true],
    ['an https origin with a port', { ...publication, origin: 'https://example.com:8443' }, true],
    ['the local host over http', { ...publication, origin: 'http://127.0.0.1:4321' }, true],
    ['another host over http', { ...publication, origin: 'http://example.com' }, false],
    ['an origin with a path', { ...publication, origin: 'https://example.com/' }, false],
    ['an origin with the default port', { ...publication, origin: 'https://example.com:443' }, false],
    ['an upper-case UUID', { ...publication, id: UUID.toUpperCase() }, true],
    ['a UUID of version 0', { ...publication, id: '123e4567-e89b-02d3-a456-426614174000' }, false],
    ['a UUID of another variant', { ...publication, id: '123e4567-e89b-42d3-c456-426614174000' }, false],
    ['version 0', { ...publication, version: 0 }, false],
    ['another member', { ...publication, extra: 1 }, false],
  ]);
});

describe('inspiration', () => {
  const collection = (id: string, more: object = {}) => ({ id, pageId: 'p', sectionId: 's', label: 'Ideas', items: [], ...more });
  const items = (count: number, prefix: string) => Array.from({ length: count }, (_, i) => ref(`${prefix}${i}`, 'image'));
  table(isInspiration, [
    ['absent', undefined, true],
    ['a collection', { version: 1, collections: [collection('c-1', { items: items(2, 'a') })] }, true],
    ['two collections for one page and section', { version: 1, collections: [collection('a'), collection('b')] }, false],
    ['two collections with one id', { version: 1, collections: [collection('a'), collection('a', { sectionId: 't' })] }, false],
    ['an id with a dot', { version: 1, collections: [collection('a.b')] }, false],
    ['an item on another page', { version: 1, collections: [collection('a', { items: [ref('x', 'image', { pageId: 'q' })] })] }, false],
    ['a prompt item', { version: 1, collections: [collection('a', { items: [prompt('x')] })] }, false],
    ['two notes for one layer', { version: 1, collections: [collection('a', { items: [note('x', { layerPrompt: { layerId: 'l' } }), note('y', { layerPrompt: { layerId: 'l' } })] })] }, false],
    ['80 items in all', { version: 1, collections: [collection('a', { items: items(40, 'a') }), collection('b', { sectionId: 't', items: items(40, 'b') })] }, true],
    ['81 items in all', { version: 1, collections: [collection('a', { items: items(40, 'a') }), collection('b', { sectionId: 't', items: items(41, 'b') })] }, false],
    ['a label with a line feed', { version: 1, collections: [collection('a', { label: 'a\nb' })] }, false],
    ['version 2', { version: 2, collections: [] }, false],
  ]);
});

describe('island layer', () => {
  const layer = (more: object = {}) => ({ id: 'l1', kind: 'objects', name: 'Objects 1', level: 0, drawings: [], ...more });
  const pencil = (id: string, points: object[]) => ({ id, kind: 'pencil', points });
  table(isIslandLayer, [
    ['an objects layer', layer(), true],
    ['a content layer', layer({ kind: 'content', name: 'Content 99' }), true],
    ['a name ending in 0', layer({ name: 'Objects 0' }), false],
    ['a name ending in 100', layer({ name: 'Objects 100' }), false],
    ['a leading zero', layer({ name: 'Objects 01' }), false],
    ['a name of the other kind', layer({ name: 'Content 1' }), false],
    ['the id "content"', layer({ id: 'content' }), false],
    ['a level of 99,999', layer({ level: -99_999 }), true],
    ['a level of 100,000', layer({ level: 100_000 }), false],
    ['a missing member', { id: 'l1', kind: 'objects', name: 'Objects 1', level: 0 }, false],
    ['a content layer with one drawing', layer({ kind: 'content', name: 'Content 1', drawings: [pencil('d', [{ x: 0, y: 0 }, { x: 1, y: 1 }])] }), false],
    ['a pencil, a text and a rectangle', layer({ drawings: [{ ...pencil('a', [{ x: 0, y: 0 }, { x: 0, y: 1 }]), color: '#123456' }, { id: 'b', kind: 'text', text: 'Hi', x: -32768, y: 32768, fontSize: 1 }, { id: 'c', kind: 'rectangle', x: 0, y: 0, width: 1, height: 1, color: '#000000' }] }), true],
    ['a pencil whose points are all equal', layer({ drawings: [pencil('a', [{ x: 1, y: 1 }, { x: 1, y: 1 }])] }), false],
    ['a pencil point past 32768', layer({ drawings: [pencil('a', [{ x: 0, y: 0 }, { x: 32769, y: 0 }])] }), false],
    ['a text with a colour', layer({ drawings: [{ id: 'b', kind: 'text', text: 'Hi', x: 0, y: 0, color: '#000000' }] }), false],
    ['a rectangle of zero width', layer({ drawings: [{ id: 'c', kind: 'rectangle', x: 0, y: 0, width: 0, height: 1 }] }), false],
    ['two drawings with one id', layer({ drawings: [pencil('a', [{ x: 0, y: 0 }, { x: 1, y: 1 }]), pencil('a', [{ x: 0, y: 0 }, { x: 1, y: 1 }])] }), false],
    ['129 drawings', layer({ drawings: Array.from({ length: 129 }, (_, i) => pencil(`d${i}`, [{ x: 0, y: 0 }, { x: 1, y: 1 }])) }), false],
  ]);
});
