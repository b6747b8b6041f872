// Channel names of the features whose calls go through the transport, each a frozen map from a
// short operation name to the channel. Every name here is a channel of the manifest.

export type ChannelTable = Readonly<Record<string, string>>;

function camel(suffix: string): string {
  return suffix.replace(/[-:]([a-z])/g, (_match, letter: string) => letter.toUpperCase());
}

/** A frozen table of a family: each suffix under its camel-case name, unless a pair names the key. */
export function channelTable(prefix: string, entries: readonly (string | readonly [string, string])[]): ChannelTable {
  const table: Record<string, string> = {};
  for (const entry of entries) {
    const [key, suffix] = typeof entry === 'string' ? [camel(entry), entry] : entry;
    table[key] = prefix + suffix;
  }
  return Object.freeze(table);
}

export const FLOW_CHANNELS = channelTable('desktop:flows:', ['changed', 'discard', 'image', 'inspect', 'save', 'stash']);

export const CANVAS_CHANNELS = channelTable('canvas:', ['brand-context', 'cancel', 'generate', 'models', 'preview-link', 'status']);

export const NATIVE_PLAY_CHANNELS = channelTable('native-play:', ['activity', 'bounds', 'changed', 'close', 'reveal', 'start', 'update']);

export const NATIVE_PROJECT_CHANNELS = channelTable('native-project:', ['create', 'populate']);

export const PROJECT_BOARD_CHANNELS = channelTable('plotweave:', [
  'browser-snapshot',
  'load',
  ['putOriginal', 'original-put'],
  ['readOriginal', 'original-read'],
  'save',
]);

const BRAND_OPERATIONS = ['design-system', 'load', 'publish', 'read-asset', 'remove-asset', 'save', 'unpublish', 'update-asset', 'upload'];

export const BRAND_CHANNELS = channelTable('brand:', BRAND_OPERATIONS);

export const BRANDS_CHANNELS = channelTable('brands:', [...BRAND_OPERATIONS, 'create', 'list', 'remove']);

export const BOARD_CHANNELS = channelTable('boards:', [
  'create',
  'import',
  'list',
  'load',
  ['putOriginal', 'original-put'],
  ['readOriginal', 'original-read'],
  'project-recovery-list',
  'project-recovery-restore',
  'remove',
  'save',
  'save-portable-backup',
]);

export const BOARD_BRAND_CHANNELS = channelTable('board-brand:', [
  'cancel-asset',
  'choose',
  'discover',
  'font',
  'generate-asset',
  'get',
  'image',
  'image-models',
  'map-tokens',
]);

export const COMPOSITION_CHANNELS = channelTable('composition:', [
  'apply',
  'canvas',
  'capture-appearance',
  'close-canvas',
  'close-play',
  'focus-island',
  'focus-preview-island',
  'insertion:discard',
  'insertion:prepare',
  'insertion:preview',
  'inspect',
  'inspiration-changed',
  'inspiration-load',
  'inspiration-save',
  'library',
  'open-library-item',
  'play',
  'play-island',
  'prepare-image',
  'preview',
  'preview-parameters',
  'progress',
  'project-artboard',
  'propose',
  'schematic-apply',
  'schematic-catalogue',
  'schematic-code',
  'schematic-draft',
  'schematic-history',
  'schematic-load',
  'schematic-page',
  'schematic-play-draft',
  'schematic-reveal-file',
  'schematic-text-merge-preview',
  'thumbnail',
]);

export const SCHEMATIC_RESOURCE_CHANNELS = channelTable('schematic:', ['changed', 'resources', 'styles', 'unwatch', 'watch']);

export const AGENT_CHANNELS = channelTable('desktop:agent:', [
  'asset-preview',
  'attach',
  'attach-canvas',
  'attachment-preview',
  'build-action',
  'build-changed',
  'build-hold',
  'build-state',
  'changed',
  'checklist',
  'connect',
  'disconnect',
  'draft',
  'edit',
  'flow-context',
  'history',
  'inputs',
  'models',
  'navigation-claim',
  'navigation-finish',
  'open',
  'panel',
  'profile',
  'provider-models',
  'release',
  'remove-attachment',
  'send',
  'setup',
  'state',
  'stop',
  'target',
]);

export const ASSET_WORKSPACE_CHANNELS = channelTable('asset-workspace:', ['import', 'load', 'prepare-use', 'read', 'save']);
