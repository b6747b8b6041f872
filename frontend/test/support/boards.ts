// Small boards for the board format tests: each builder gives the least valid value and takes
// members to add or replace.

export const HASH = 'a'.repeat(64);
export const NOW = '2024-05-06T07:08:09.010Z';

type More = Record<string, unknown>;

export const node = (id: string, more: More = {}) => ({ id, kind: 'group', title: '', text: '', class: '', children: [] as unknown[], ...more });
export const section = (id: string, more: More = {}) => node(id, { kind: 'section', ...more });
export const image = (id: string, assetId: string, more: More = {}) => node(id, { kind: 'image', image: { src: '', alt: '', assetId, ...more } });
export const instance = (id: string, componentId: string, more: More = {}, kind = 'section') => node(id, { kind, component: { id: componentId, ...more } });

/** A chain of `depth` nested groups under one top-level node. */
export function nested(depth: number, top: (id: string, more: More) => object = section): object {
  let inner: object = node(`n${depth}`);
  for (let level = depth - 1; level >= 1; level--) inner = node(`n${level}`, { children: [inner] });
  return top('n0', { children: depth > 0 ? [inner] : [] });
}

export const draftPage = (id: string, more: More = {}) => ({ id, title: 'Home', slug: '/', purpose: '', sections: [] as unknown[], ...more });
export const draft = (more: More = {}) => ({ schema: 'quillmere.concept-draft/v2', title: 'Board', pages: [draftPage('p')], ...more });
export const composition = (components: unknown[] = [], templates: unknown[] = []) => ({ version: 1, components, templates });

export const review = { status: 'draft', note: '', author: 'Ann', updatedAt: NOW };
export const sharing = { visibility: 'private', allowComments: true };

export const snapshot = (more: More = {}) => ({ document: draft(), comments: [], review, sharing, ...more });
export const storedSnapshot = (more: More = {}) => snapshot({ revision: 1, savedAt: NOW, ...more });
export const revision = (number: number, more: More = {}) => ({ revision: number, label: 'Saved snapshot', savedAt: NOW, document: draft(), ...more });
export const store = (more: More = {}) => ({ snapshot: storedSnapshot(), revisions: [revision(1)], ...more });

export const original = (sha256 = HASH, more: More = {}) => ({
  sha256,
  type: 'image/png',
  byteLength: 3,
  width: 2,
  height: 1,
  orientation: 1,
  encodedWidth: 2,
  encodedHeight: 1,
  ...more,
});

export const dataUrl = (type: string, bytes: Uint8Array | string) =>
  `data:${type};base64,${Buffer.from(typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes).toString('base64')}`;

// ---- board documents ----------------------------------------------------------------------------

export const planningPage = (id: string, more: More = {}) => ({ id, key: id, title: 'Home', slug: '/', purpose: '', kind: 'planning', sections: [] as unknown[], ...more });
export const sourcePage = (id: string, more: More = {}) => ({
  id,
  key: id,
  title: 'Home',
  slug: '/',
  purpose: '',
  kind: 'source',
  source: { file: 'src/pages/index.astro' },
  annotations: [],
  proposals: [],
  ...more,
});
export const definition = (id: string, nodes: unknown[] = [], more: More = {}) => ({ id, key: id, title: id, owner: { kind: 'planning', nodes }, ...more });
export const boardDocument = (more: More = {}) => ({
  format: 'quillmere.plotweave/v3',
  id: 'board',
  title: 'Board',
  revision: 1,
  savedAt: NOW,
  pages: [planningPage('p')],
  components: [] as unknown[],
  templates: [] as unknown[],
  assets: [] as unknown[],
  sketch: [] as unknown[],
  comments: [],
  review,
  sharing,
  ...more,
});
