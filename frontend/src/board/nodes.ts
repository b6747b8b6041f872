// The board node: one element of a page, a component or a template, with its subtree. Both board
// formats use it; each passes its own node rules, and one context per document counts the nodes,
// holds the id set and collects what the document checks afterwards (instances and image assets).
import { isIslandLayer } from './layers';
import {
  classTokens,
  isArrayOf,
  isBoardId,
  isClassList,
  isImageValue,
  isLinkTarget,
  isObjectWith,
  isPlainObject,
  isText,
  isTitle,
  type ImageValue,
  type Json,
} from './values';

export const MAX_NODES = 2000;
export const MAX_NODE_DEPTH = 12;

export const NODE_KINDS = ['section', 'group', 'heading', 'paragraph', 'button', 'image', 'input', 'divider', 'spacer'] as const;
export type NodeKind = (typeof NODE_KINDS)[number];

export interface NodeOverride {
  class?: string;
  text?: string;
  href?: string;
  image?: ImageValue;
}

export interface BoardNode {
  id: string;
  kind: NodeKind;
  title: string;
  text: string;
  class: string;
  children: BoardNode[];
  href?: string;
  variant?: string;
  image?: ImageValue;
  component?: { id: string; overrides?: Record<string, NodeOverride> };
  slot?: 'default';
  componentRole?: string;
  control?: { type?: string; required?: boolean };
  islandLayer?: unknown;
}

const REQUIRED = ['id', 'kind', 'title', 'text', 'class', 'children'];
const OPTIONAL = ['href', 'variant', 'image', 'component', 'slot', 'componentRole', 'control', 'islandLayer'];
// Members a working draft may never keep on a stored node: `origin` marks an expanded node, the
// other two are retired layout members.
const DRAFT_FORBIDDEN = ['origin', 'style', 'mobile'];
const KINDS = new Set<string>(NODE_KINDS);
const FORBIDDEN_ROLES = new Set(['constructor', 'prototype', '__proto__']);
const ROLE = /^[A-Za-z0-9][A-Za-z0-9._-]{0,99}$/;
const CONTROL_TYPES = new Set(['text', 'email', 'tel', 'number', 'date']);
const OVERRIDE_MEMBERS = ['class', 'text', 'href', 'image'];

/** How one board format departs from the plain node table. */
export interface NodeRules {
  /**
   * Concept drafts: members outside the table are allowed except `origin`, `style` and `mobile`;
   * top-level nodes are sections and no other node is; a slot stands only on a section or group
   * and never with `component`; override names are not empty.
   */
  draft: boolean;
}

export interface NodeContext {
  rules: NodeRules;
  /** Every id of the document: pages, nodes, definitions. */
  ids: Set<string>;
  count: number;
  /** The component ids named by instances, in document order. */
  componentIds: string[];
  /** The asset ids of node and override images, in document order. */
  assetIds: string[];
  /** Whether some node or override image carries a presentation. */
  presentation: boolean;
}

export function nodeContext(draft: boolean, ids: Set<string> = new Set()): NodeContext {
  return { rules: { draft }, ids, count: 0, componentIds: [], assetIds: [], presentation: false };
}

/** Adds an id to the document's id set; a board id met before fails. */
export function claimId(context: NodeContext, id: unknown): id is string {
  if (!isBoardId(id) || context.ids.has(id)) return false;
  context.ids.add(id);
  return true;
}

function noteImage(image: ImageValue, context: NodeContext): void {
  if (image.assetId !== undefined) context.assetIds.push(image.assetId);
  if (image.presentation !== undefined) context.presentation = true;
}

function isOverrides(value: unknown, context: NodeContext): boolean {
  if (!isPlainObject(value)) return false;
  const entries = Object.entries(value);
  if (entries.length > 500) return false;
  for (const [name, override] of entries) {
    if (!isText(name, 1500, context.rules.draft ? 1 : 0)) return false;
    if (!isObjectWith(override, [], OVERRIDE_MEMBERS)) return false;
    if (Object.hasOwn(override, 'class') && !isClassList(override.class)) return false;
    if (Object.hasOwn(override, 'text') && !isText(override.text, 5000)) return false;
    if (Object.hasOwn(override, 'href') && !isLinkTarget(override.href)) return false;
    if (Object.hasOwn(override, 'image')) {
      if (!isImageValue(override.image)) return false;
      noteImage(override.image, context);
    }
  }
  return true;
}

function isInstance(value: unknown, context: NodeContext): boolean {
  if (!isObjectWith(value, ['id'], ['overrides']) || !isBoardId(value.id)) return false;
  if (Object.hasOwn(value, 'overrides') && !isOverrides(value.overrides, context)) return false;
  context.componentIds.push(value.id);
  return true;
}

function isControl(value: unknown): boolean {
  if (!isObjectWith(value, [], ['type', 'required'])) return false;
  if (Object.hasOwn(value, 'type') && !CONTROL_TYPES.has(value.type as string)) return false;
  return !Object.hasOwn(value, 'required') || typeof value.required === 'boolean';
}

function hasMembers(value: Json, draft: boolean): boolean {
  for (const key of REQUIRED) if (!Object.hasOwn(value, key)) return false;
  if (draft) return !DRAFT_FORBIDDEN.some((key) => Object.hasOwn(value, key));
  return Object.keys(value).every((key) => REQUIRED.includes(key) || OPTIONAL.includes(key));
}

/**
 * One node and its subtree at `depth`. `top` tells whether the node stands at the top of a page,
 * template or section-rooted component (a draft's sections); it defaults to depth 0.
 */
export function isBoardNode(value: unknown, depth: number, context: NodeContext, top: boolean = depth === 0): value is BoardNode {
  const { draft } = context.rules;
  if (!isPlainObject(value) || !hasMembers(value, draft)) return false;
  context.count += 1;
  if (context.count > MAX_NODES || depth > MAX_NODE_DEPTH) return false;
  const { kind, children } = value;
  const classList = value.class;
  if (!claimId(context, value.id)) return false;
  if (typeof kind !== 'string' || !KINDS.has(kind)) return false;
  if (draft && (kind === 'section') !== top) return false;
  if (!isTitle(value.title) || !isText(value.text, 5000) || !isClassList(classList)) return false;
  if (!isArrayOf(children, 100)) return false;
  if (children.length > 0 && kind !== 'section' && kind !== 'group') return false;
  if (Object.hasOwn(value, 'href') && !(kind === 'button' && isLinkTarget(value.href))) return false;
  if (Object.hasOwn(value, 'variant') && !isTitle(value.variant)) return false;
  if (Object.hasOwn(value, 'image')) {
    if (kind !== 'image' || !isImageValue(value.image)) return false;
    noteImage(value.image, context);
  }
  const instance = Object.hasOwn(value, 'component');
  if (instance && !(children.length === 0 && isInstance(value.component, context))) return false;
  if (Object.hasOwn(value, 'slot')) {
    if (value.slot !== 'default' || children.length > 0 || classTokens(classList).length > 0) return false;
    if (draft && (instance || (kind !== 'section' && kind !== 'group'))) return false;
  }
  if (Object.hasOwn(value, 'componentRole')) {
    const role = value.componentRole;
    if (typeof role !== 'string' || !ROLE.test(role) || FORBIDDEN_ROLES.has(role)) return false;
  }
  if (Object.hasOwn(value, 'control') && !(kind === 'input' && isControl(value.control))) return false;
  if (Object.hasOwn(value, 'islandLayer') && !(kind === 'group' && isIslandLayer(value.islandLayer))) return false;
  return children.every((child) => isBoardNode(child, depth + 1, context, false));
}

/** Every node of the given trees, parents before their children. */
export function* walkNodes(nodes: readonly BoardNode[]): Generator<BoardNode> {
  for (const node of nodes) {
    yield node;
    yield* walkNodes(node.children);
  }
}
