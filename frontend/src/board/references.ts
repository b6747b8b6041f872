// What a board keeps around its pages: comments, review and sharing, the references placed on a
// page's canvas, published islands and inspiration collections. References are looked up by their
// ids through Maps: a reference id may be any text, "__proto__" included.
import { isLayerId } from './layers';
import {
  hasOnly,
  isArrayOf,
  isBoardId,
  isColour,
  isDateTime,
  isDigest,
  isDrawingText,
  isIntegerIn,
  isNumberIn,
  isObjectWith,
  isPlainObject,
  isReferenceId,
  isText,
  isTitle,
  isUnitRect,
  parseBareUrl,
  type Json,
} from './values';

// ---- comments, review, sharing -------------------------------------------------------------------

const REPLY_REQUIRED = ['id', 'author', 'body', 'createdAt'];
const REPLY_OPTIONAL = ['actorId', 'editedAt'];
const COMMENT_REQUIRED = [...REPLY_REQUIRED, 'pageId', 'nodeId', 'resolved', 'replies'];
const COMMENT_OPTIONAL = [...REPLY_OPTIONAL, 'nodeIds', 'target'];
const VIEW_SCOPES = new Set(['page', 'template', 'both']);

function isReplyPart(value: Json): boolean {
  if (!isReferenceId(value.id) || !isTitle(value.author) || !isText(value.body, 5000) || !isDateTime(value.createdAt)) return false;
  if (Object.hasOwn(value, 'actorId') && !isReferenceId(value.actorId)) return false;
  return !Object.hasOwn(value, 'editedAt') || isDateTime(value.editedAt);
}

function isNodeAddress(value: unknown): boolean {
  return isText(value, 1500, 1);
}

function isCommentTarget(value: unknown): boolean {
  if (!isObjectWith(value, ['label', 'revision'], ['view', 'contentHash'])) return false;
  if (!isText(value.label, 400) || !isIntegerIn(value.revision, 1)) return false;
  if (Object.hasOwn(value, 'contentHash') && !isDigest(value.contentHash)) return false;
  if (!Object.hasOwn(value, 'view')) return true;
  const view = value.view;
  if (!isObjectWith(view, ['scope'], ['componentId', 'templateId']) || !VIEW_SCOPES.has(view.scope as string)) return false;
  return ['componentId', 'templateId'].every((key) => !Object.hasOwn(view, key) || isReferenceId(view[key]));
}

function isComment(value: unknown, ids: Set<string>): boolean {
  if (!isObjectWith(value, COMMENT_REQUIRED, COMMENT_OPTIONAL) || !isReplyPart(value)) return false;
  if (!isReferenceId(value.pageId) || !(value.nodeId === null || isNodeAddress(value.nodeId))) return false;
  if (Object.hasOwn(value, 'nodeIds') && !(isArrayOf(value.nodeIds, 2000) && value.nodeIds.every(isNodeAddress))) return false;
  if (Object.hasOwn(value, 'target') && !isCommentTarget(value.target)) return false;
  if (typeof value.resolved !== 'boolean' || !isArrayOf(value.replies, 50)) return false;
  if (!claim(ids, value.id as string)) return false;
  for (const reply of value.replies) {
    if (!isObjectWith(reply, REPLY_REQUIRED, REPLY_OPTIONAL) || !isReplyPart(reply) || !claim(ids, reply.id as string)) return false;
  }
  return true;
}

function claim(ids: Set<string>, id: string): boolean {
  if (ids.has(id)) return false;
  ids.add(id);
  return true;
}

/** At most 200 comments; comment and reply ids are distinct across the whole list. */
export function areComments(value: unknown): boolean {
  if (!isArrayOf(value, 200)) return false;
  const ids = new Set<string>();
  return value.every((comment) => isComment(comment, ids));
}

const REVIEW_MEMBERS = ['status', 'note', 'author', 'updatedAt'];
const REVIEW_STATUSES = new Set(['draft', 'needs-review', 'changes-requested', 'approved']);

/** A review; `exact` refuses members beyond the four. */
export function isReview(value: unknown, exact = true): boolean {
  if (!isPlainObject(value) || (exact && !hasOnly(value, REVIEW_MEMBERS))) return false;
  return REVIEW_STATUSES.has(value.status as string) && isText(value.note, 5000) && isTitle(value.author) && isDateTime(value.updatedAt);
}

/** Sharing; `exact` refuses members beyond the two. */
export function isSharing(value: unknown, exact = true): boolean {
  if (!isPlainObject(value) || (exact && !hasOnly(value, ['visibility', 'allowComments']))) return false;
  return (value.visibility === 'private' || value.visibility === 'unlisted') && typeof value.allowComments === 'boolean';
}

// ---- published islands ---------------------------------------------------------------------------

const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-8][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$/;

function isPublicationOrigin(value: unknown): boolean {
  if (!isText(value, 2000)) return false;
  const url = parseBareUrl(value);
  if (!url || url.origin !== value) return false;
  return url.protocol === 'https:' || (url.protocol === 'http:' && url.hostname === '127.0.0.1');
}

export interface IslandPublication {
  id: string;
  sha256: string;
  author: string;
  version: number;
  origin: string;
}

export function isIslandPublication(value: unknown): value is IslandPublication {
  if (!isObjectWith(value, ['id', 'sha256', 'author', 'version', 'origin'])) return false;
  return (
    typeof value.id === 'string' &&
    UUID.test(value.id) &&
    isDigest(value.sha256) &&
    isText(value.author, 200) &&
    isIntegerIn(value.version, 1) &&
    isPublicationOrigin(value.origin)
  );
}

// ---- canvas references ---------------------------------------------------------------------------

export const REFERENCE_KINDS = ['image', 'island', 'link', 'note', 'prompt', 'brand-asset', 'stroke', 'rectangle', 'text'] as const;
export type ReferenceKind = (typeof REFERENCE_KINDS)[number];

export interface Reference {
  id: string;
  pageId: string;
  title: string;
  kind: ReferenceKind;
  x: number;
  y: number;
  width: number;
  height: number;
  groupId?: string;
  [member: string]: unknown;
}

const COMMON_REQUIRED = ['id', 'pageId', 'title', 'kind', 'x', 'y', 'width', 'height'];
const KIND_MEMBERS: ReadonlyMap<string, readonly string[]> = new Map([
  ['image', ['assetId', 'mediaKind']],
  ['island', ['reference', 'publication']],
  ['link', ['url', 'description', 'assetId']],
  ['note', ['text', 'anchor', 'layerPrompt']],
  ['prompt', ['text', 'inputIds', 'useBrandGuide']],
  ['brand-asset', ['inputIds', 'model', 'assetId', 'brandAssetId', 'alt', 'iterations', 'iterationIndex']],
  ['stroke', ['points', 'color']],
  ['rectangle', ['color']],
  ['text', ['text', 'fontSize']],
]);
const ISLAND_REFERENCE = /^[A-Za-z0-9][A-Za-z0-9/_:-]*$/;
const MODEL = /^[A-Za-z0-9_./:-]+$/;
const LINK_URL = /^https?:\/\//i;
const ANCHOR_TARGETS = new Set(['image', 'link']);

/** What the kind rules of one reference may look at: the other references of its list. */
interface ReferenceList {
  byId: ReadonlyMap<string, Json>;
}

function has(value: Json, key: string): boolean {
  return Object.hasOwn(value, key);
}

function optional(value: Json, key: string, check: (member: unknown) => boolean): boolean {
  return !has(value, key) || check(value[key]);
}

function isModel(value: unknown): boolean {
  return isReferenceId(value) && MODEL.test(value);
}

function isLinkUrl(value: unknown): boolean {
  if (!isText(value, 2000) || !LINK_URL.test(value)) return false;
  const url = parseBareUrl(value);
  return url !== undefined && (url.protocol === 'http:' || url.protocol === 'https:');
}

function isIsland(ref: Json): boolean {
  if (!has(ref, 'reference')) return !has(ref, 'publication');
  const reference = ref.reference;
  if (!isText(reference, 200) || !ISLAND_REFERENCE.test(reference)) return false;
  if (!has(ref, 'publication')) return true;
  const publication = ref.publication;
  return isIslandPublication(publication) && reference === `published:${publication.id}`;
}

function isNote(ref: Json, list: ReferenceList): boolean {
  if (has(ref, 'layerPrompt')) {
    if (has(ref, 'anchor') || !isText(ref.text, 2000) || ref.text.includes('\0')) return false;
    const prompt = ref.layerPrompt;
    return isObjectWith(prompt, [], ['layerId']) && optional(prompt, 'layerId', isLayerId);
  }
  if (!isText(ref.text, 5000)) return false;
  if (!has(ref, 'anchor')) return true;
  const anchor = ref.anchor;
  if (!isObjectWith(anchor, ['referenceId', 'region']) || !isReferenceId(anchor.referenceId) || !isUnitRect(anchor.region)) return false;
  const target = list.byId.get(anchor.referenceId);
  return target === undefined || target.pageId !== ref.pageId || ANCHOR_TARGETS.has(target.kind as string);
}

function areInputs(ref: Json, list: ReferenceList, limit: number, accepts: (kind: unknown) => boolean): boolean {
  if (!has(ref, 'inputIds')) return true;
  const inputs = ref.inputIds;
  if (!isArrayOf(inputs, limit) || new Set(inputs).size !== inputs.length) return false;
  return inputs.every((input) => {
    if (typeof input !== 'string' || input === ref.id) return false;
    const source = list.byId.get(input);
    return source !== undefined && source.pageId === ref.pageId && accepts(source.kind);
  });
}

function isIteration(value: unknown): boolean {
  if (!isObjectWith(value, ['assetId'], ['model', 'brandAssetId', 'alt'])) return false;
  return isReferenceId(value.assetId) && optional(value, 'model', isModel) && optional(value, 'brandAssetId', isReferenceId) && optional(value, 'alt', (alt) => isText(alt, 500));
}

function isBrandAsset(ref: Json, list: ReferenceList): boolean {
  if (!areInputs(ref, list, 1, (kind) => kind === 'prompt')) return false;
  if (!optional(ref, 'model', isModel) || !optional(ref, 'assetId', isReferenceId) || !optional(ref, 'brandAssetId', isReferenceId)) return false;
  if (!optional(ref, 'alt', (alt) => isText(alt, 500))) return false;
  if (!has(ref, 'iterations')) return !has(ref, 'iterationIndex');
  const iterations = ref.iterations;
  if (!isArrayOf(iterations, 32, 1) || !iterations.every(isIteration)) return false;
  if (!isIntegerIn(ref.iterationIndex, 0, iterations.length - 1)) return false;
  return !has(ref, 'assetId') && !has(ref, 'brandAssetId') && !has(ref, 'alt');
}

function isStrokePoints(value: unknown): boolean {
  if (!isArrayOf(value, 1000, 2)) return false;
  return value.every((point) => isObjectWith(point, ['x', 'y']) && isNumberIn(point.x, 0, 1) && isNumberIn(point.y, 0, 1));
}

function isKindValid(ref: Json, list: ReferenceList): boolean {
  switch (ref.kind) {
    case 'image':
      return optional(ref, 'assetId', isReferenceId) && optional(ref, 'mediaKind', (kind) => kind === 'svg');
    case 'island':
      return isIsland(ref);
    case 'link':
      return isLinkUrl(ref.url) && optional(ref, 'description', (text) => isText(text, 500)) && optional(ref, 'assetId', isReferenceId);
    case 'note':
      return isNote(ref, list);
    case 'prompt':
      return (
        isText(ref.text, 5000) &&
        areInputs(ref, list, 4, (kind) => kind !== 'prompt' && kind !== 'brand-asset') &&
        optional(ref, 'useBrandGuide', (flag) => typeof flag === 'boolean')
      );
    case 'brand-asset':
      return isBrandAsset(ref, list);
    case 'stroke':
      return isColour(ref.color) && isStrokePoints(ref.points);
    case 'rectangle':
      return isColour(ref.color);
    case 'text':
      return isDrawingText(ref.text) && optional(ref, 'fontSize', (size) => isNumberIn(size, 1, 1024));
    default:
      return false;
  }
}

/** Every group id names at least two references, all on one page. */
function areGroupsWhole(refs: readonly unknown[]): boolean {
  const groups = new Map<unknown, { pageId: unknown; size: number }>();
  for (const ref of refs) {
    if (!isPlainObject(ref) || !has(ref, 'groupId')) continue;
    const group = groups.get(ref.groupId);
    if (!group) groups.set(ref.groupId, { pageId: ref.pageId, size: 1 });
    else if (group.pageId !== ref.pageId) return false;
    else group.size += 1;
  }
  return [...groups.values()].every((group) => group.size >= 2);
}

/**
 * The references of one list: absent is accepted; else an array of at most `limit` references,
 * each on one of the given pages, with distinct ids.
 */
export function areReferences(value: unknown, pageIds: ReadonlySet<string>, limit = 80): boolean {
  if (value === undefined) return true;
  if (!isArrayOf(value, limit)) return false;
  const byId = new Map<string, Json>();
  for (const ref of value) {
    if (isPlainObject(ref) && typeof ref.id === 'string' && !byId.has(ref.id)) byId.set(ref.id, ref);
  }
  const list: ReferenceList = { byId };
  const seen = new Set<string>();
  for (const ref of value) {
    if (!isPlainObject(ref) || !isReferenceId(ref.id) || seen.has(ref.id)) return false;
    seen.add(ref.id);
    if (!isReferenceId(ref.pageId) || !pageIds.has(ref.pageId) || !isTitle(ref.title)) return false;
    if (has(ref, 'groupId') && !isReferenceId(ref.groupId)) return false;
    const own = KIND_MEMBERS.get(ref.kind as string);
    if (!own || !hasOnly(ref, COMMON_REQUIRED, ['groupId', ...own])) return false;
    if (!isNumberIn(ref.x, -20_000, 20_000) || !isNumberIn(ref.y, -20_000, 20_000)) return false;
    if (!isNumberIn(ref.width, 16, 4000) || !isNumberIn(ref.height, 16, 4000)) return false;
    if (!isKindValid(ref, list)) return false;
  }
  return areGroupsWhole(value);
}

/** The asset ids a (valid) reference uses. */
export function referenceAssetIds(reference: Json): string[] {
  if (reference.kind === 'brand-asset' && Array.isArray(reference.iterations)) {
    return reference.iterations.map((iteration) => (iteration as { assetId: string }).assetId);
  }
  if (['brand-asset', 'image', 'link'].includes(reference.kind as string) && typeof reference.assetId === 'string') return [reference.assetId];
  return [];
}

// ---- inspiration ---------------------------------------------------------------------------------

const COLLECTION_MEMBERS = ['id', 'pageId', 'sectionId', 'label', 'items'];
const COLLECTION_ID = /^[A-Za-z0-9_-]+$/;
const LABEL_FORBIDDEN = /[\u0000-\u001f]/;
const MAX_INSPIRATION_ITEMS = 80;

/** Inspiration collections; absent is accepted. */
export function isInspiration(value: unknown): boolean {
  if (value === undefined) return true;
  if (!isObjectWith(value, ['version', 'collections']) || value.version !== 1) return false;
  const collections = value.collections;
  if (!isArrayOf(collections, 200)) return false;
  const ids = new Set<string>();
  const places = new Set<string>();
  let total = 0;
  for (const collection of collections) {
    if (!isObjectWith(collection, COLLECTION_MEMBERS)) return false;
    const { id, pageId, sectionId, label, items } = collection;
    if (!isBoardId(id) || !COLLECTION_ID.test(id) || ids.has(id)) return false;
    ids.add(id);
    if (!isBoardId(pageId) || !isBoardId(sectionId)) return false;
    const place = JSON.stringify([pageId, sectionId]);
    if (places.has(place)) return false;
    places.add(place);
    if (!isText(label, 200) || LABEL_FORBIDDEN.test(label)) return false;
    if (!areReferences(items, new Set([pageId]), MAX_INSPIRATION_ITEMS) || !Array.isArray(items)) return false;
    const layers = new Set<string>();
    for (const item of items as Json[]) {
      if (item.kind === 'prompt' || item.kind === 'brand-asset') return false;
      const layerId = isPlainObject(item.layerPrompt) ? item.layerPrompt.layerId : undefined;
      if (typeof layerId === 'string') {
        if (layers.has(layerId)) return false;
        layers.add(layerId);
      }
    }
    total += items.length;
    if (total > MAX_INSPIRATION_ITEMS) return false;
  }
  return true;
}

/** The asset ids the items of all collections of a (valid) inspiration use. */
export function inspirationAssetIds(value: unknown): string[] {
  if (!isPlainObject(value) || !Array.isArray(value.collections)) return [];
  return value.collections.flatMap((collection) => ((collection as { items: Json[] }).items ?? []).flatMap(referenceAssetIds));
}
