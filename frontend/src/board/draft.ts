// The concept draft the board editor works on, its snapshots with comments and pictures, and the
// local board store: the page's own saved copy of a board with up to 30 earlier revisions.
//
// Sketch assets are an object keyed by reference ids, which may be "__proto__" or "constructor":
// they are only ever read through Object.hasOwn and Object.entries.
import { sniffImage } from '../checks/image';
import { componentAddresses, expandPage, Expansion, type Component, type Composition, type ExpandedNode, type ExpansionScope, type Template } from './composition';
import { isIslandLayer } from './layers';
import { claimId, isBoardNode, MAX_NODE_DEPTH, nodeContext, walkNodes, type BoardNode, type NodeContext } from './nodes';
import { areComments, areReferences, inspirationAssetIds, isInspiration, isReview, isSharing, referenceAssetIds } from './references';
import { normalizeStaticSvg } from './svg';
import {
  isArrayOf,
  isBoardId,
  isDateTime,
  isImageSource,
  isIntegerIn,
  isKey,
  isNumberIn,
  isObjectWith,
  isOriginalImage,
  isPlainObject,
  isReferenceId,
  isSourceReference,
  isText,
  isTitle,
  member,
  type Json,
  type OriginalImage,
  type SourceReference,
} from './values';

export { EXPANSION_LIMIT, MISSING_COMPONENT } from './composition';
export type { ExpandedNode, ExpansionScope } from './composition';

export const CONCEPT_DRAFT_SCHEMA = 'quillmere.concept-draft/v2';
export const LOCAL_BOARD_TOO_LARGE = 'This local board exceeds the supported storage limit.';
export const UNSUPPORTED_BOARD = 'This board uses an unsupported or invalid format. The original is preserved; export it for an explicit migration.';

const MAX_LOCAL_BOARD = 3_000_000;
const MAX_REVISIONS = 30;

export interface DraftPage {
  id: string;
  title: string;
  slug: string;
  purpose: string;
  sections: BoardNode[];
  templateId?: string;
  key?: string;
  source?: SourceReference;
  annotations?: { id: string; text: string }[];
  proposals?: { id: string; label: string; expectedRevision: string }[];
  [member: string]: unknown;
}

export interface NativeDefinition {
  id: string;
  key: string;
  title: string;
  owner: { kind: 'source'; source: SourceReference };
}

export interface ConceptDraft {
  schema: typeof CONCEPT_DRAFT_SCHEMA;
  title: string;
  pages: DraftPage[];
  composition?: Composition;
  nativeDefinitions?: { components: NativeDefinition[]; templates: NativeDefinition[] };
  inspiration?: unknown;
  sketch?: Json[];
  [member: string]: unknown;
}

export interface SketchAsset {
  width: number;
  height: number;
  src: string;
  original?: OriginalImage;
  [member: string]: unknown;
}

export interface BoardSnapshot {
  document: ConceptDraft;
  comments: unknown[];
  sketchAssets?: Record<string, SketchAsset>;
  review: Json;
  sharing: Json;
  revision?: number;
  savedAt?: string;
  [member: string]: unknown;
}

export interface StoredBoardSnapshot extends BoardSnapshot {
  revision: number;
  savedAt: string;
}

export interface BoardRevision {
  revision: number;
  label: string;
  savedAt: string;
  document: ConceptDraft;
  [member: string]: unknown;
}

export interface LocalBoardStore {
  snapshot: StoredBoardSnapshot;
  revisions: BoardRevision[];
  [member: string]: unknown;
}

// ---- draft --------------------------------------------------------------------------------------

function areSections(value: unknown, context: NodeContext): boolean {
  return isArrayOf(value, 100) && value.every((section) => isBoardNode(section, 0, context, true));
}

function isComposition(value: unknown, context: NodeContext): value is Composition {
  if (!isObjectWith(value, ['version', 'components', 'templates']) || value.version !== 1) return false;
  const { components, templates } = value;
  if (!isArrayOf(components, 100) || !isArrayOf(templates, 40)) return false;
  for (const component of components) {
    if (!isObjectWith(component, ['id', 'title', 'root']) || !claimId(context, component.id) || !isTitle(component.title)) return false;
    const root = component.root;
    if (!isPlainObject(root) || !isBoardNode(root, 0, context, root.kind === 'section')) return false;
  }
  return templates.every(
    (template) => isObjectWith(template, ['id', 'title', 'sections']) && claimId(context, template.id) && isTitle(template.title) && areSections(template.sections, context),
  );
}

function areNativeDefinitions(value: unknown, context: NodeContext): boolean {
  if (!isObjectWith(value, ['components', 'templates'])) return false;
  const lists: [unknown, number][] = [
    [value.components, 100],
    [value.templates, 40],
  ];
  return lists.every(([list, limit]) => {
    if (!isArrayOf(list, limit)) return false;
    const keys = new Set<string>();
    return list.every((entry) => {
      if (!isObjectWith(entry, ['id', 'key', 'title', 'owner']) || !claimId(context, entry.id)) return false;
      if (!isKey(entry.key) || keys.has(entry.key) || !isTitle(entry.title)) return false;
      keys.add(entry.key);
      const owner = entry.owner;
      return isObjectWith(owner, ['kind', 'source']) && owner.kind === 'source' && isSourceReference(owner.source);
    });
  });
}

function isSourcePagePart(page: Json): boolean {
  const annotations = page.annotations;
  const proposals = page.proposals;
  if (!isArrayOf(page.sections, 0) || Object.hasOwn(page, 'templateId')) return false;
  if (!isArrayOf(annotations, 200) || !annotations.every((note) => isPlainObject(note) && isBoardId(note.id) && isText(note.text, 5000))) return false;
  return (
    isArrayOf(proposals, 100) &&
    proposals.every((proposal) => isPlainObject(proposal) && isBoardId(proposal.id) && isTitle(proposal.label) && isText(proposal.expectedRevision, 128))
  );
}

function isDraftPage(page: unknown, context: NodeContext): page is DraftPage {
  if (!isPlainObject(page) || !claimId(context, page.id)) return false;
  if (!isTitle(page.title) || !isTitle(page.slug) || !isText(page.purpose, 5000)) return false;
  if (Object.hasOwn(page, 'templateId') && !isBoardId(page.templateId)) return false;
  if (!isArrayOf(page.sections, 100)) return false;
  if (Object.hasOwn(page, 'key') && !isKey(page.key)) return false;
  if (Object.hasOwn(page, 'source')) {
    if (!isSourceReference(page.source) || !isSourcePagePart(page)) return false;
  } else if (Object.hasOwn(page, 'annotations') || Object.hasOwn(page, 'proposals')) return false;
  return areSections(page.sections, context);
}

function* instancesOf(nodes: readonly BoardNode[]): Generator<BoardNode & { component: NonNullable<BoardNode['component']> }> {
  for (const node of walkNodes(nodes)) if (node.component) yield node as BoardNode & { component: NonNullable<BoardNode['component']> };
}

function hasSlot(nodes: readonly BoardNode[]): boolean {
  return [...walkNodes(nodes)].some((node) => node.slot !== undefined);
}

/** Templates, instances, overrides and expanded ids fit together; the draft is otherwise valid. */
function isCompositionConsistent(draft: ConceptDraft): boolean {
  const pageSections = draft.pages.flatMap((page) => page.sections);
  const composition = draft.composition;
  if (!composition) {
    return draft.pages.every((page) => page.templateId === undefined) && ![...walkNodes(pageSections)].some((node) => node.component || node.slot !== undefined);
  }
  const components = new Map<string, Component>(composition.components.map((component) => [component.id, component]));
  const templates = new Map<string, Template>(composition.templates.map((template) => [template.id, template]));
  const roots = composition.components.map((component) => component.root);
  const templateSections = composition.templates.flatMap((template) => template.sections);
  if (!draft.pages.every((page) => page.templateId === undefined || templates.has(page.templateId))) return false;
  if (hasSlot(pageSections) || hasSlot(roots)) return false;
  if (!composition.templates.every((template) => [...walkNodes(template.sections)].filter((node) => node.slot !== undefined).length === 1)) return false;
  const everywhere = [...pageSections, ...templateSections, ...roots];
  for (const instance of instancesOf(everywhere)) {
    const component = components.get(instance.component.id);
    if (!component || component.root.kind !== instance.kind) return false;
  }
  try {
    new Expansion(composition).ownerNodes(everywhere, 'page', '', (id) => id);
    const addresses = new Map<string, Set<string>>();
    for (const component of composition.components) {
      const list = componentAddresses(component, components);
      const distinct = new Set(list);
      if (distinct.size !== list.length) return false;
      addresses.set(component.id, distinct);
    }
    for (const instance of instancesOf(everywhere)) {
      const known = addresses.get(instance.component.id)!;
      if (!Object.keys(instance.component.overrides ?? {}).every((name) => known.has(name))) return false;
    }
    const expansion = new Expansion(composition);
    const ids = new Set<string>();
    for (const page of draft.pages) {
      for (const node of walkNodes(expandPage(expansion, page, templates, 'both') as unknown as BoardNode[])) {
        if (ids.has(node.id)) return false;
        ids.add(node.id);
      }
    }
  } catch {
    return false;
  }
  return true;
}

/** A checked draft and the asset ids it uses, or nothing. */
function checkDraft(value: unknown): string[] | undefined {
  if (!isPlainObject(value) || value.schema !== CONCEPT_DRAFT_SCHEMA || Object.hasOwn(value, 'sceneState')) return undefined;
  if (!isTitle(value.title) || !isArrayOf(value.pages, 40, 1)) return undefined;
  const context = nodeContext(true);
  if (Object.hasOwn(value, 'composition') && !isComposition(value.composition, context)) return undefined;
  if (Object.hasOwn(value, 'nativeDefinitions') && !areNativeDefinitions(value.nativeDefinitions, context)) return undefined;
  if (!value.pages.every((page) => isDraftPage(page, context))) return undefined;
  if (!isInspiration(value.inspiration)) return undefined;
  const draft = value as ConceptDraft;
  if (!isCompositionConsistent(draft)) return undefined;
  const pageIds = new Set(draft.pages.map((page) => page.id));
  if (!areReferences(value.sketch, pageIds, 80)) return undefined;
  return [...context.assetIds, ...inspirationAssetIds(value.inspiration), ...((value.sketch ?? []) as Json[]).flatMap(referenceAssetIds)];
}

export function isConceptDraft(value: unknown): value is ConceptDraft {
  return checkDraft(value) !== undefined;
}

/** The draft with its templates and component instances expanded in the given scope. */
export function expandComposition(draft: ConceptDraft, scope: ExpansionScope): Omit<ConceptDraft, 'pages'> & { pages: (Omit<DraftPage, 'sections'> & { sections: ExpandedNode[] })[] } {
  const expansion = new Expansion(draft.composition);
  const templates = new Map<string, Template>((draft.composition?.templates ?? []).map((template) => [template.id, template]));
  return { ...draft, pages: draft.pages.map((page) => ({ ...page, sections: expandPage(expansion, page, templates, scope) })) };
}

// ---- sketch assets ------------------------------------------------------------------------------

const DATA_URL = /^data:(image\/webp|image\/png|image\/svg\+xml);base64,([A-Za-z0-9+/]*={0,2})$/;
const MAX_PICTURE_BYTES = 225_000;
const MAX_SKETCH_SIDE = 1600;
const MAX_ASSETS = 100;
const MAX_PLAIN_ENTRIES = 32;
const MAX_ORIGINAL_DATA = 6_000_000;
const MAX_PLAIN_DATA = 600_000;

function decodeBase64(text: string): Uint8Array | undefined {
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    return undefined;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The decimal width and height on the opening tag of an SVG in normal form. */
function svgSize(text: string): [number, number] | undefined {
  const tag = text.slice(0, text.indexOf('>'));
  const attributes = new Map([...tag.matchAll(/ ([A-Za-z_][A-Za-z0-9_.:-]*)="([^"]*)"/g)].map((match) => [match[1]!, match[2]!]));
  const side = (name: string): number | undefined => {
    const value = attributes.get(name);
    return value !== undefined && /^[1-9][0-9]{0,3}$/.test(value) && Number(value) <= MAX_SKETCH_SIDE ? Number(value) : undefined;
  };
  const width = side('width');
  const height = side('height');
  return width !== undefined && height !== undefined ? [width, height] : undefined;
}

function isSvgPicture(bytes: Uint8Array): [number, number] | undefined {
  if (bytes.length < 1 || bytes.length > MAX_PICTURE_BYTES) return undefined;
  let text: string;
  try {
    text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return undefined;
  }
  if (!text.startsWith('<svg ')) return undefined;
  try {
    if (normalizeStaticSvg(text) !== text) return undefined;
  } catch {
    return undefined;
  }
  return svgSize(text);
}

/** The size of the picture a data URL holds, when it is a picture of the type it names. */
function dataUrlPictureSize(src: string): [number, number] | undefined {
  const match = DATA_URL.exec(src);
  const bytes = match ? decodeBase64(match[2]!) : undefined;
  if (!match || !bytes) return undefined;
  const type = match[1]!;
  if (type === 'image/svg+xml') return isSvgPicture(bytes);
  const sniffed = sniffImage(bytes);
  if (!sniffed || sniffed.type !== type) return undefined;
  if (type === 'image/png' && (bytes.length > MAX_PICTURE_BYTES || sniffed.width > MAX_SKETCH_SIDE || sniffed.height > MAX_SKETCH_SIDE)) return undefined;
  return [sniffed.width, sniffed.height];
}

function isSketchAssetEntry(value: unknown): value is SketchAsset {
  if (!isPlainObject(value) || !isNumberIn(value.width, 1, MAX_SKETCH_SIDE) || !isNumberIn(value.height, 1, MAX_SKETCH_SIDE)) return false;
  if (!isText(value.src, 300_000)) return false;
  if (Object.hasOwn(value, 'original') && !isOriginalImage(value.original)) return false;
  if (!value.src.startsWith('data:')) return isImageSource(value.src);
  if (Object.hasOwn(value, 'original') && value.src.startsWith('data:image/svg+xml;')) return false;
  const size = dataUrlPictureSize(value.src);
  return size !== undefined && size[0] === value.width && size[1] === value.height;
}

/** The pictures of a draft: absent, or at most 100 entries named by reference ids, within budgets. */
export function areSketchAssets(value: unknown): boolean {
  if (value === undefined) return true;
  if (!isPlainObject(value)) return false;
  const entries = Object.entries(value);
  if (entries.length > MAX_ASSETS) return false;
  let originalData = 0;
  let plainEntries = 0;
  let plainData = 0;
  // The budgets are counted first, so no oversized set of pictures is ever decoded.
  for (const [name, entry] of entries) {
    if (!isReferenceId(name) || !isPlainObject(entry) || typeof entry.src !== 'string') return false;
    const data = entry.src.startsWith('data:') ? entry.src.length : 0;
    if (Object.hasOwn(entry, 'original') && data > 0) originalData += data;
    else {
      plainEntries += 1;
      plainData += data;
    }
  }
  if (originalData > MAX_ORIGINAL_DATA || plainEntries > MAX_PLAIN_ENTRIES || plainData > MAX_PLAIN_DATA) return false;
  return entries.every(([, entry]) => isSketchAssetEntry(entry));
}

// ---- snapshots and the local board store -------------------------------------------------------

/** Every asset id names an own entry of the sketch assets (which may be absent). */
function namesAssets(assetIds: readonly string[], sketchAssets: unknown): boolean {
  return assetIds.every((id) => isPlainObject(sketchAssets) && Object.hasOwn(sketchAssets, id));
}

function checkSnapshot(value: unknown, stored: boolean): value is BoardSnapshot {
  if (!isPlainObject(value)) return false;
  const assetIds = checkDraft(value.document);
  if (!assetIds || !areComments(value.comments) || !areSketchAssets(value.sketchAssets)) return false;
  if (!isReview(value.review, false) || !isSharing(value.sharing, false)) return false;
  if (stored && !(isIntegerIn(value.revision, 1) && isDateTime(value.savedAt))) return false;
  return namesAssets(assetIds, value.sketchAssets);
}

export function isSnapshot(value: unknown): value is BoardSnapshot {
  return checkSnapshot(value, false);
}

export function isStoredSnapshot(value: unknown): value is StoredBoardSnapshot {
  return checkSnapshot(value, true);
}

function isRevision(value: unknown, sketchAssets: unknown): value is BoardRevision {
  if (!isPlainObject(value) || !isIntegerIn(value.revision, 1) || !isTitle(value.label) || !isDateTime(value.savedAt)) return false;
  const assetIds = checkDraft(value.document);
  return assetIds !== undefined && namesAssets(assetIds, sketchAssets);
}

const LEGACY_LAYER_NAME = /^Canvas ([1-9][0-9]?)$/;

/**
 * Boards saved before island layers had kinds keep a "canvas" layer; it reads back as an objects
 * layer, renamed when it still has its generated name. A rewrite that would not give a valid
 * layer is not made, and the board then fails its check as it stands.
 */
function reviveLegacyLayer(value: Json): void {
  if (value.kind !== 'group' || !Array.isArray(value.children)) return;
  const layer = member(value, 'islandLayer');
  if (!isPlainObject(layer) || layer.kind !== 'canvas' || typeof layer.name !== 'string') return;
  const numbered = LEGACY_LAYER_NAME.exec(layer.name);
  const name = numbered ? `Objects ${numbered[1]}` : layer.name;
  const rewritten = { ...layer, kind: 'objects', name };
  if (!isIslandLayer(rewritten)) return;
  if (value.title === layer.name) value.title = name;
  value.islandLayer = rewritten;
}

/**
 * Applies the legacy rewrite to every object of a parsed value. The walk keeps its own stack: a
 * stored text may nest far deeper than the call stack reaches, and such a board must fail its
 * check, not the reader.
 */
function reviveLegacyLayers(parsed: unknown): void {
  const pending: unknown[] = [parsed];
  while (pending.length > 0) {
    const value = pending.pop();
    if (!isPlainObject(value) && !Array.isArray(value)) continue;
    if (!Array.isArray(value)) reviveLegacyLayer(value);
    // One push per item: a stored array may hold more items than a call takes arguments.
    for (const item of Object.values(value)) pending.push(item);
  }
}

/** Reads the stored text of a local board; throws the storage or format message, or the JSON error. */
export function parseLocalBoard(text: string): LocalBoardStore {
  if (text.length > MAX_LOCAL_BOARD) throw new Error(LOCAL_BOARD_TOO_LARGE);
  const value: unknown = JSON.parse(text);
  reviveLegacyLayers(value);
  if (!isPlainObject(value) || !isStoredSnapshot(value.snapshot)) throw new Error(UNSUPPORTED_BOARD);
  const sketchAssets = value.snapshot.sketchAssets;
  const revisions = value.revisions;
  if (!isArrayOf(revisions, MAX_REVISIONS) || !revisions.every((revision) => isRevision(revision, sketchAssets))) throw new Error(UNSUPPORTED_BOARD);
  return value as LocalBoardStore;
}

function nodeHasPresentation(value: unknown, depth = 0): boolean {
  if (!isPlainObject(value) || depth > MAX_NODE_DEPTH) return false;
  const holders = [value, ...(isPlainObject(value.component) && isPlainObject(value.component.overrides) ? Object.values(value.component.overrides) : [])];
  if (holders.some((holder) => isPlainObject(holder) && isPlainObject(holder.image) && Object.hasOwn(holder.image, 'presentation'))) return true;
  return Array.isArray(value.children) && value.children.some((child) => nodeHasPresentation(child, depth + 1));
}

/**
 * Whether any node or override image of a draft carries a presentation: in its pages, its
 * templates or its component roots. Reads any value without throwing, checked or not.
 */
export function draftHasPresentation(draft: unknown): boolean {
  if (!isPlainObject(draft)) return false;
  const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
  const field = (value: unknown, key: string): unknown => (isPlainObject(value) ? member(value, key) : undefined);
  const composition = draft.composition;
  const trees = [
    ...list(draft.pages).flatMap((page) => list(field(page, 'sections'))),
    ...list(field(composition, 'templates')).flatMap((template) => list(field(template, 'sections'))),
    ...list(field(composition, 'components')).map((component) => field(component, 'root')),
  ];
  return trees.some((tree) => nodeHasPresentation(tree));
}
