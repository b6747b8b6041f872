// What the preload script, the feature scripts and the editor bundle must agree on: channel tables,
// the menu, window event names, limits, and the project title rules.
import { channelTable } from '../transport/tables';

// ---- channel tables -----------------------------------------------------------------------------

export const AGENCY_BRANDING_CHANNELS = channelTable('agency-branding:', ['context', 'refresh', 'manage', 'changed']);
export const APPLICATION_MENU_CHANNELS = channelTable('shell-menu:', ['state', 'command']);
export const ENTRY_CHANNELS = channelTable('desktop:entry:', ['state', 'choose-mode', 'complete']);
export const PROJECT_CLOUD_CHANNELS = channelTable('project-cloud:', ['state', 'refresh', 'connect', 'bind']);
export const NOTIFICATION_CHANNELS = channelTable('notifications:', ['state', 'summary', 'list', 'connect', 'cancel', 'disconnect', 'open']);
export const PREVIEW_FULLSCREEN_CHANNELS = channelTable('preview-fullscreen:', ['open', 'close', 'state', 'changed']);
export const SIDEBAR_CHANNELS = channelTable('shell-sidebar:', ['state', 'collapse']);
export const LIBRARY_CHANNELS = channelTable('library:', [
  ['changed', 'projects-changed'],
  'projects',
  'open-project',
  'reveal-project',
  'remove-project',
  'cleanup-projects',
]);
export const SOURCE_CONTROL_PREVIEW_CHANNELS = channelTable('desktop:git-poc:', [
  'state',
  'preferences',
  'connect',
  'disconnect',
  'inspect',
  'open-review',
  'prepare',
  'pull',
  'push',
]);
export const PROJECT_ACCESS_CHANNELS = channelTable('desktop:project-access:', ['inspect', 'changed']);
export const SKILLS_CHANNELS = channelTable('desktop:skills:', ['inspect', 'open', 'save', 'create', 'stash', 'discard', 'library', 'reconnect']);
export const MCP_CHANNELS = channelTable('desktop:mcp:', [
  'state',
  'action',
  'setup',
  'changed',
  'navigate',
  'navigation-finish',
  'work-state',
  'work-changed',
  'work-stop',
]);
export const PROJECT_LINK_CHANNELS = channelTable('project-link:', ['changed', 'pending', 'resolve', 'open', 'dismiss']);
export const PREVIEW_BOARD_PAGE_CHANNEL = 'preview-plotweave:page';

// ---- agency branding and the menu ---------------------------------------------------------------

/** What the page shows before the service reports an agency branding. */
export const DEFAULT_AGENCY_BRANDING = Object.freeze({
  kind: 'quillmere',
  displayName: 'Quillmere',
  logo: null,
  projectRoot: null,
  revision: 0,
});

interface MenuAction {
  readonly label: string;
  readonly accelerator: string | null;
}
interface MenuProjectItem {
  readonly label: string;
  readonly order: number;
}

const action = (label: string, accelerator: string | null): MenuAction => Object.freeze({ label, accelerator });
const section = (label: string, order: number): MenuProjectItem => Object.freeze({ label, order });

/** The page's copy of the menu definition; the native menu lists the same ids. */
export const MENU_DEFINITION = Object.freeze({
  actions: Object.freeze({
    'new-project': action('New project…', 'CmdOrCtrl+N'),
    'open-project': action('Open existing project…', 'CmdOrCtrl+O'),
    settings: action('Settings…', 'CmdOrCtrl+,'),
    projects: action('Projects', 'CmdOrCtrl+Shift+P'),
    'toggle-sidebar': action('Toggle sidebar', 'CmdOrCtrl+\\'),
    'reload-plotweave': action('Reload Plotweave', 'CmdOrCtrl+R'),
    integrations: action('Integrations', null),
    mcp: action('MCP', null),
    diagnose: action('Diagnose', null),
    docs: action('Quillmere documentation', null),
  } as Record<string, MenuAction>),
  project: Object.freeze({
    project: section('Project overview', 0),
    'view-site': section('View site', 1),
    plotweave: section('Plotweave', 2),
    collections: section('Collections', 3),
    catalogue: section('Catalogue & Components', 4),
    islands: section('Islands', 5),
    'brand-guide': section('Brand Guide', 6),
    git: section('Git', 7),
    'skills-tools': section('Skills & Tools', 8),
    'cms-export': section('Export to CMS', 9),
  } as Record<string, MenuProjectItem>),
});

/** The project section names in menu order. */
export const MENU_PROJECT_ITEMS: readonly string[] = Object.freeze(
  Object.keys(MENU_DEFINITION.project).sort((a, b) => MENU_DEFINITION.project[a]!.order - MENU_DEFINITION.project[b]!.order),
);

/** Every menu command: the actions in their order, then the project sections in menu order. */
export const MENU_COMMANDS: readonly string[] = Object.freeze([...Object.keys(MENU_DEFINITION.actions), ...MENU_PROJECT_ITEMS]);

export function isMenuCommand(text: unknown): boolean {
  return typeof text === 'string' && MENU_COMMANDS.includes(text);
}

// ---- window events between page modules (never sent to the native side) ------------------------

export const WINDOW_EVENTS = Object.freeze({
  projectCloudChanged: 'desktop-project-cloud-changed',
  openPlotweavePage: 'desktop-open-plotweave-page',
  gitPocChanged: 'desktop-git-poc-changed',
  skillLibraryOpen: 'desktop-skill-library-open',
  openMcp: 'desktop-open-mcp',
  projectLinkOpened: 'desktop-project-link-opened',
});
/** The entry feature's event name is its manifest channel. */
export const ENTRY_CHANGED_EVENT = 'desktop-entry-changed';

export const FLOW_WINDOW_EVENTS = Object.freeze({
  flush: 'desktop-flow-flush',
  open: 'desktop-flow-open',
  changed: 'desktop-flow-changed',
  navigate: 'desktop-flow-navigate',
  briefFocus: 'desktop-brief-focus',
});

// ---- constants ----------------------------------------------------------------------------------

/** The permissions that the project access report may grant. */
export const PROJECT_ACCESS_PERMISSIONS: readonly string[] = Object.freeze([
  'project.view',
  'view-site.view',
  'view-site.run',
  'plotweave.view',
  'plotweave.compose',
  'plotweave.edit-styles',
  'catalogue.view',
  'catalogue.import',
  'islands.view',
  'islands.create',
  'islands.edit',
  'components.view',
  'components.create',
  'components.edit',
  'collections.view',
  'collections.create-entry',
  'collections.edit-entry',
  'collections.delete-entry',
  'collections.manage-schema',
  'brand-guide.view',
  'brand-guide.edit',
  'git.view',
  'git.prepare',
  'git.pull',
  'git.push',
  'skills-tools.view',
  'skills-tools.create',
  'skills-tools.edit',
  'cms-export.view',
  'cms-export.export',
  'validation.run',
  'publish.content',
  'publish.code',
  'policy.manage',
]);

/** The longest skill text the skill editor accepts. */
export const SKILL_TEXT_LIMIT = 65_536;
/** Characters of a project title. */
export const PROJECT_TITLE_LIMIT = 16_384;

export const PROJECT_FOLDER_UNAVAILABLE = Object.freeze({
  code: 'QM-PROJECT-FOLDER-UNAVAILABLE',
  message: 'The project folder is unavailable.',
  nextAction: 'Choose Open existing project to select its current folder.',
});

export const SKILLS_RECONNECT_MESSAGE =
  'Skills could not reconnect. Keep this window open to preserve your draft. Copy unsaved text before restarting Desktop.';
const SKILLS_EXPIRED_MESSAGE = 'This Skills view expired. Refresh before continuing.';
const SKILLS_UNAVAILABLE = 'Skills is unavailable.';

export const SOURCE_COMMENTS = Object.freeze({
  channel: 'source-comments:request',
  /** The largest notes document, in UTF-8 bytes of its JSON, that the editor writes. */
  documentLimit: 524_288,
  /** The largest request that the glue sends. */
  requestLimit: 528_384,
  /** The service's refusal of a save whose expected revision is stale. */
  revisionConflictCode: 'QM-DESKTOP-SOURCE-COMMENTS-REVISION',
});

export const BRAND_GUIDE_SECTIONS = Object.freeze({
  logo: 'Logo',
  tone_of_voice: 'Tone of voice',
  typography: 'Typography',
  spacing: 'Spacing',
  colors: 'Colors',
  visuals: 'Visuals',
  social_media: 'Social media',
});
/** The sections with the identity in front, where the whole guide is meant. */
export const BRAND_GUIDE_ALL_SECTIONS = Object.freeze({ identity: 'Identity', ...BRAND_GUIDE_SECTIONS });

export const MCP_CLIENTS = Object.freeze([
  Object.freeze({ id: 'codex', name: 'Codex', location: '~/.codex/config.toml' }),
  Object.freeze({ id: 'claude', name: 'Claude Code', location: '~/.claude.json · user scope' }),
  Object.freeze({ id: 'cursor', name: 'Cursor', location: '~/.cursor/mcp.json' }),
  Object.freeze({ id: 'other', name: 'Other clients', location: 'Your client’s private user configuration' }),
]);

// Constants shared with the editor bundle.
export { ORIGINAL_LIMIT } from '../checks/image';
export const FLOW_NOTE_LIMIT = 16_000;
export const FLOW_CONTEXT_LIMIT = 24_000;
export const CREATOR_NAMES: readonly string[] = Object.freeze(['site', 'brand', 'plotweave', 'island', 'component', 'collections']);
export const MATERIAL_NAMES: readonly string[] = Object.freeze([
  'brief',
  'references',
  'brand-guide',
  'plotweave',
  'pages',
  'templates',
  'islands',
  'components',
  'collections',
  'content',
]);
export const AGENT_ATTACHMENT_LIMITS = Object.freeze({
  files: 4,
  bytesPerFile: 4_194_304,
  extractedText: 40_000,
  bytesPerConversation: 33_554_432,
  bytesPerRequest: 25_165_824,
});
export const AGENT_ATTACHMENT_EXTENSIONS =
  '.png,.jpg,.jpeg,.webp,.gif,.pdf,.doc,.docx,.txt,.md,.markdown,.json,.csv,.tsv,.yaml,.yml,.css,.html,.xml,.js,.ts,.tsx,.jsx,.astro';
export const AGENT_ATTACHMENT_HELP =
  'Images, PDF, Word (.doc/.docx) and text files. Up to 4 files, 4 MB each; extracted text up to 40 KB. Word shares text only. Sent to your selected AI provider with this message.';
/** The name under which pasted canvas items become a JSON attachment of the chat. */
export const CANVAS_SELECTION_FILE_NAME = 'Canvas selection.quillmere';
export const SCHEMATIC_RESOURCE_FEATURES = Object.freeze({ nativeAppearance: true, pageStyles: true, appearanceRefresh: true });

// ---- small rules --------------------------------------------------------------------------------

/** The badge of a notification count: none for 0 or less, "99+" above 99. */
export function notificationBadge(count: number): string | undefined {
  if (!(count > 0)) return undefined;
  return count > 99 ? '99+' : String(count);
}

/** The width of the inspector column (set as the CSS variable --desktop-inspector-width). */
export function inspectorWidth(collapsed: boolean, agentPanelOpen: boolean): number {
  if (collapsed) return 0;
  return agentPanelOpen ? 380 : 300;
}

/** Why a project title cannot be saved, or nothing. */
export function projectTitleProblem(title: unknown): string | undefined {
  if (typeof title !== 'string' || title.trim() === '') return 'Enter a project title.';
  if (title.length > PROJECT_TITLE_LIMIT) return 'This title is too long to save. Use a shorter title.';
  return undefined;
}

// 32-bit FNV-1a over UTF-16 code units, in base 36, seven digits.
function titleHash(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(36).padStart(7, '0');
}

// Names that Windows reserves for devices; a folder must not be called that.
const RESERVED_NAME = /^(?:con|prn|aux|nul|com[0-9]|lpt[0-9])$/;
const FOLDER_NAME_MAX = 63;
const FOLDER_NAME_KEEP = 55;

/** The folder name of a new project, from its title. */
export function projectFolderName(title: string): string {
  const trimmed = title.trim();
  if (trimmed === '') return '';
  const hash = titleHash(trimmed);
  const name = trimmed
    .normalize('NFKD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(/ß/g, 'ss')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  if (name === '') return `project-${hash}`;
  if (name.length > FOLDER_NAME_MAX) return `${name.slice(0, FOLDER_NAME_KEEP).replace(/-+$/, '')}-${hash}`;
  if (RESERVED_NAME.test(name)) return `${name}-project`;
  return name;
}

const SKILLS_HANDLER_NAMES = [...Object.values(SKILLS_CHANNELS)];

/** Whether an error says that the skills channels are gone (the service lost their handlers). */
export function isSkillsDisconnected(error: unknown): boolean {
  if (!(error instanceof Error)) return false;
  const text = error.message;
  if (text === SKILLS_RECONNECT_MESSAGE || text === SKILLS_EXPIRED_MESSAGE) return true;
  return SKILLS_HANDLER_NAMES.some((channel) => text.includes(`No handler registered for '${channel}'`));
}

/** The words to show for a failed skills call. */
export function skillsErrorText(error: unknown): string {
  if (!(error instanceof Error)) return SKILLS_UNAVAILABLE;
  return isSkillsDisconnected(error) ? SKILLS_RECONNECT_MESSAGE : error.message;
}
