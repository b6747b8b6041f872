// Expansion of a concept draft's composition: templates around pages and component instances
// replaced by their component's tree, each expanded node marked with where it came from. Lookups
// go through Maps, since component ids and override addresses are user text.
import type { BoardNode, NodeOverride } from './nodes';

export const EXPANSION_LIMIT = 'This composition exceeds the supported expansion limit.';
export const MISSING_COMPONENT = 'A component is missing or contains a circular reference.';

const MAX_EXPANDED = 16_000;
const MAX_ENCLOSING = 12;

export type ExpansionScope = 'page' | 'template' | 'both';

export interface Component {
  id: string;
  title: string;
  root: BoardNode;
}

export interface Template {
  id: string;
  title: string;
  sections: BoardNode[];
}

export interface Composition {
  version: 1;
  components: Component[];
  templates: Template[];
}

export interface NodeOrigin {
  owner: 'page' | 'template' | 'component';
  ownerId: string;
  /** The node of the page or template that this node was expanded from. */
  sourceNodeId: string;
  /** The node's own id in the tree that holds it. */
  localId: string;
  instanceId?: string;
  componentId?: string;
  address?: string;
}

export type ExpandedNode = Omit<BoardNode, 'children' | 'component'> & { children: ExpandedNode[]; origin: NodeOrigin };

export interface DraftPageLike {
  id: string;
  sections: BoardNode[];
  templateId?: string;
}

/** Where an instance's overrides apply: its overrides and the address reached in its component. */
interface OverrideScope {
  overrides: ReadonlyMap<string, NodeOverride>;
  address: string;
}

interface Owner {
  owner: 'page' | 'template';
  ownerId: string;
  sourceNodeId: string;
}

export class Expansion {
  private readonly components: ReadonlyMap<string, Component>;
  private readonly enclosing: string[] = [];
  private count = 0;

  constructor(composition: Composition | undefined) {
    this.components = new Map((composition?.components ?? []).map((component) => [component.id, component]));
  }

  private counted(): void {
    this.count += 1;
    if (this.count > MAX_EXPANDED) throw new Error(EXPANSION_LIMIT);
  }

  /**
   * The nodes of a page or template. `slotted`, when given, takes the place of the slot node:
   * the page's own sections placed into its template.
   */
  ownerNodes(nodes: readonly BoardNode[], owner: 'page' | 'template', ownerId: string, idOf: (id: string) => string, slotted?: ExpandedNode[]): ExpandedNode[] {
    const expand = (node: BoardNode, sourceNodeId: string): ExpandedNode[] => {
      if (slotted && node.slot !== undefined) return slotted;
      const place: Owner = { owner, ownerId, sourceNodeId };
      if (node.component) return [this.instance(node, idOf(node.id), place, [])];
      this.counted();
      const children = node.children.flatMap((child) => expand(child, child.id));
      return [copyNode(node, idOf(node.id), children, { owner, ownerId, sourceNodeId, localId: node.id })];
    };
    return nodes.flatMap((node) => expand(node, node.id));
  }

  private instance(node: BoardNode, id: string, place: Owner, outer: readonly OverrideScope[]): ExpandedNode {
    const componentId = node.component!.id;
    const component = this.components.get(componentId);
    if (!component || this.enclosing.includes(componentId)) throw new Error(MISSING_COMPONENT);
    if (this.enclosing.length >= MAX_ENCLOSING) throw new Error(EXPANSION_LIMIT);
    this.enclosing.push(componentId);
    // The component's root takes the instance's place: in the scopes of enclosing instances it
    // has the instance's address, in the instance's own scope the root's id.
    const own: OverrideScope = { overrides: new Map(Object.entries(node.component!.overrides ?? {})), address: component.root.id };
    const expanded = this.componentNode(component.root, id, id, { ...place, instanceId: node.id, componentId }, [...outer, own]);
    this.enclosing.pop();
    return expanded;
  }

  private componentNode(node: BoardNode, id: string, prefix: string, place: Owner & { instanceId: string; componentId: string }, scopes: readonly OverrideScope[]): ExpandedNode {
    if (node.component) return this.instance(node, id, place, scopes);
    this.counted();
    const children = node.children.map((child) =>
      this.componentNode(child, `${prefix}/${child.id}`, prefix, place, scopes.map((scope) => ({ overrides: scope.overrides, address: `${scope.address}/${child.id}` }))),
    );
    const origin: NodeOrigin = { ...place, localId: node.id, address: scopes[scopes.length - 1]!.address };
    const copy = copyNode(node, id, children, origin);
    // Inner instances apply first, so the override of the outermost instance wins.
    for (let i = scopes.length - 1; i >= 0; i--) applyOverride(copy, scopes[i]!.overrides.get(scopes[i]!.address));
    return copy;
  }
}

function copyNode(node: BoardNode, id: string, children: ExpandedNode[], origin: NodeOrigin): ExpandedNode {
  const { component: _component, ...rest } = node;
  return { ...rest, id, children, origin };
}

function applyOverride(node: ExpandedNode, override: NodeOverride | undefined): void {
  if (!override) return;
  if (Object.hasOwn(override, 'class')) node.class = override.class!;
  if (Object.hasOwn(override, 'text')) node.text = override.text!;
  if (Object.hasOwn(override, 'href')) node.href = override.href!;
  if (Object.hasOwn(override, 'image')) node.image = override.image!;
}

/** The expanded sections of one page in the given scope. */
export function expandPage(expansion: Expansion, page: DraftPageLike, templates: ReadonlyMap<string, Template>, scope: ExpansionScope): ExpandedNode[] {
  const template = page.templateId === undefined ? undefined : templates.get(page.templateId);
  const pageNodes = (): ExpandedNode[] => expansion.ownerNodes(page.sections, 'page', page.id, (id) => id);
  const templateNodes = (slotted?: ExpandedNode[]): ExpandedNode[] =>
    template ? expansion.ownerNodes(template.sections, 'template', template.id, (id) => `template-${page.id}/${id}`, slotted) : [];
  if (scope === 'page') return pageNodes();
  if (scope === 'template') return templateNodes();
  return template ? templateNodes(pageNodes()) : pageNodes();
}

/**
 * The addresses of a component's tree: its root's id and, below it, the parent's address, "/"
 * and the node's id; an instance inside contributes its component's addresses with that root's id
 * replaced by the instance's own address. A component met again on the way, or a missing one,
 * raises the missing-component message.
 */
export function componentAddresses(component: Component, components: ReadonlyMap<string, Component>): string[] {
  const addresses: string[] = [];
  const path = [component.id];
  const collect = (node: BoardNode, address: string): void => {
    if (node.component) {
      const nested = components.get(node.component.id);
      if (!nested || path.includes(nested.id)) throw new Error(MISSING_COMPONENT);
      path.push(nested.id);
      collect(nested.root, address);
      path.pop();
      return;
    }
    addresses.push(address);
    for (const child of node.children) collect(child, `${address}/${child.id}`);
  };
  collect(component.root, component.root.id);
  return addresses;
}
