// The board document of a project: planning and source pages, component and template definitions,
// image assets, canvas references, inspiration, comments, review and sharing. Definitions and
// assets are found by id through Maps and Sets only.
import { claimId, isBoardNode, nodeContext, walkNodes, type BoardNode, type NodeContext } from './nodes';
import { areComments, areReferences, inspirationAssetIds, isInspiration, isReview, isSharing, referenceAssetIds } from './references';
import {
  hasOnly,
  isArrayOf,
  isBoardId,
  isDateTime,
  isDigest,
  isHttpsUrl,
  isIntegerIn,
  isKey,
  isObjectWith,
  isOriginalImage,
  isPlainObject,
  isProjectPath,
  isSourceReference,
  isText,
  isTitle,
  type Json,
} from './values';

export const BOARD_FORMAT_V2 = 'quillmere.plotweave/v2';
export const BOARD_FORMAT_V3 = 'quillmere.plotweave/v3';

const DOCUMENT_REQUIRED = ['format', 'id', 'title', 'revision', 'savedAt', 'pages', 'components', 'templates', 'assets', 'sketch', 'comments', 'review', 'sharing'];
const PAGE_COMMON = ['id', 'key', 'title', 'slug', 'purpose', 'kind'];
const ASSET_TYPES = new Set(['image/webp', 'image/svg+xml', 'image/png']);
const MAX_ASSET_PIXELS = 40_000_000;
const MAX_COMPONENT_CHAIN = 12;

function areTopLevelNodes(value: unknown, context: NodeContext): value is BoardNode[] {
  return isArrayOf(value, 100) && value.every((node) => isBoardNode(node, 0, context));
}

function isPage(page: unknown, context: NodeContext, keys: Set<string>): page is Json {
  if (!isPlainObject(page) || !claimId(context, page.id)) return false;
  if (!isKey(page.key) || keys.has(page.key)) return false;
  keys.add(page.key);
  if (!isTitle(page.title) || !isTitle(page.slug) || !isText(page.purpose, 5000)) return false;
  if (page.kind === 'planning') {
    if (!hasOnly(page, [...PAGE_COMMON, 'sections'], ['templateId'])) return false;
    if (Object.hasOwn(page, 'templateId') && !isBoardId(page.templateId)) return false;
    return areTopLevelNodes(page.sections, context);
  }
  if (page.kind !== 'source' || !hasOnly(page, [...PAGE_COMMON, 'source', 'annotations', 'proposals'])) return false;
  const { annotations, proposals } = page;
  if (!isSourceReference(page.source) || !isArrayOf(annotations, 200) || !isArrayOf(proposals, 100)) return false;
  return (
    annotations.every((note) => isObjectWith(note, ['id', 'text']) && isBoardId(note.id) && isText(note.text, 5000)) &&
    proposals.every((proposal) => isObjectWith(proposal, ['id', 'label', 'expectedRevision']) && isBoardId(proposal.id) && isTitle(proposal.label) && isText(proposal.expectedRevision, 128))
  );
}

/** The definitions of one list, each with the component ids its planning nodes name. */
function readDefinitions(value: unknown, context: NodeContext): Map<string, string[]> | undefined {
  if (!isArrayOf(value, 100)) return undefined;
  const definitions = new Map<string, string[]>();
  const keys = new Set<string>();
  for (const entry of value) {
    if (!isObjectWith(entry, ['id', 'key', 'title', 'owner']) || !claimId(context, entry.id)) return undefined;
    if (!isKey(entry.key) || keys.has(entry.key) || !isTitle(entry.title)) return undefined;
    keys.add(entry.key);
    const owner = entry.owner;
    if (isObjectWith(owner, ['kind', 'source']) && owner.kind === 'source' && isSourceReference(owner.source)) {
      definitions.set(entry.id, []);
    } else if (isObjectWith(owner, ['kind', 'nodes']) && owner.kind === 'planning' && areTopLevelNodes(owner.nodes, context)) {
      definitions.set(entry.id, [...walkNodes(owner.nodes)].flatMap((node) => (node.component ? [node.component.id] : [])));
    } else return undefined;
  }
  return definitions;
}

/**
 * Every component lies at the head of a chain of at most 12 components. A component that reaches
 * itself, or an instance naming a missing component, makes the chain endless.
 */
function areComponentsShallow(components: ReadonlyMap<string, string[]>): boolean {
  const lengths = new Map<string, number>();
  const visiting = new Set<string>();
  const chain = (id: string): number => {
    const known = lengths.get(id);
    if (known !== undefined) return known;
    const named = components.get(id);
    if (!named || visiting.has(id)) return Infinity;
    visiting.add(id);
    let longest = 1;
    for (const inner of named) {
      longest = Math.max(longest, 1 + chain(inner));
      if (longest > MAX_COMPONENT_CHAIN) break;
    }
    visiting.delete(id);
    lengths.set(id, longest);
    return longest;
  };
  return [...components.keys()].every((id) => chain(id) <= MAX_COMPONENT_CHAIN);
}

function extensionOf(type: string): string {
  return type === 'image/svg+xml' ? 'svg' : type.slice('image/'.length);
}

function isAssetSource(value: unknown, type: string): boolean {
  if (!isPlainObject(value)) return false;
  if (value.kind === 'remote') return hasOnly(value, ['kind', 'url']) && isText(value.url, 2048) && isHttpsUrl(value.url);
  if (!hasOnly(value, ['kind', 'path', 'sha256']) || !isDigest(value.sha256)) return false;
  if (value.kind === 'project-file') return isProjectPath(value.path);
  return value.kind === 'board-file' && value.path === `plotweave/assets/media/${value.sha256}.${extensionOf(type)}`;
}

function isAsset(value: unknown): value is Json & { assetId: string } {
  if (!isObjectWith(value, ['assetId', 'type', 'width', 'height', 'source'], ['original'])) return false;
  const { type, width, height, source } = value;
  if (!isBoardId(value.assetId) || typeof type !== 'string' || !ASSET_TYPES.has(type)) return false;
  const hasOriginal = Object.hasOwn(value, 'original');
  if (hasOriginal && !isOriginalImage(value.original)) return false;
  if (type === 'image/svg+xml' && hasOriginal) return false;
  if (type === 'image/png' && !(hasOriginal && isPlainObject(source) && source.kind === 'board-file')) return false;
  if (!isIntegerIn(width, 1) || !isIntegerIn(height, 1) || width * height > MAX_ASSET_PIXELS) return false;
  return isAssetSource(source, type);
}

export interface BoardDocument {
  format: typeof BOARD_FORMAT_V2 | typeof BOARD_FORMAT_V3;
  id: string;
  title: string;
  revision: number;
  savedAt: string;
  pages: Json[];
  components: Json[];
  templates: Json[];
  assets: Json[];
  sketch: Json[];
  inspiration?: unknown;
  comments: unknown[];
  review: Json;
  sharing: Json;
}

/** A project's board document, checked whole; never throws. */
export function isBoardDocument(value: unknown): value is BoardDocument {
  if (!isObjectWith(value, DOCUMENT_REQUIRED, ['inspiration'])) return false;
  if (value.format !== BOARD_FORMAT_V2 && value.format !== BOARD_FORMAT_V3) return false;
  if (!isBoardId(value.id) || !isTitle(value.title) || !isIntegerIn(value.revision, 1) || !isDateTime(value.savedAt)) return false;
  if (!isArrayOf(value.pages, 40, 1)) return false;
  const context = nodeContext(false);
  const pageKeys = new Set<string>();
  if (!value.pages.every((page) => isPage(page, context, pageKeys))) return false;
  const components = readDefinitions(value.components, context);
  const templates = components && readDefinitions(value.templates, context);
  if (!components || !templates) return false;
  if (!context.componentIds.every((id) => components.has(id)) || !areComponentsShallow(components)) return false;
  const pages = value.pages as Json[];
  if (!pages.every((page) => !Object.hasOwn(page, 'templateId') || templates.has(page.templateId as string))) return false;
  const assets = value.assets;
  if (!isArrayOf(assets, 100) || !assets.every(isAsset)) return false;
  const assetIds = new Set(assets.map((asset) => asset.assetId));
  if (assetIds.size !== assets.length || !context.assetIds.every((id) => assetIds.has(id))) return false;
  if (value.format === BOARD_FORMAT_V2 && (context.presentation || assets.some((asset) => Object.hasOwn(asset, 'original')))) return false;
  if (!isInspiration(value.inspiration) || !inspirationAssetIds(value.inspiration).every((id) => assetIds.has(id))) return false;
  if (!areComments(value.comments)) return false;
  const pageIds = new Set(pages.map((page) => page.id as string));
  if (!Array.isArray(value.sketch) || !areReferences(value.sketch, pageIds, 80)) return false;
  if (!(value.sketch as Json[]).flatMap(referenceAssetIds).every((id) => assetIds.has(id))) return false;
  return isReview(value.review) && isSharing(value.sharing);
}
