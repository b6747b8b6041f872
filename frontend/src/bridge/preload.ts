// The page APIs the editor calls: frozen objects of functions on the window, one family of channels
// each, defined through the bridge objects so every call meets the manifest check.
import { agentRun, externalWork, holdList, mcpState } from '../contract/agent';
import { isMenuCommand, projectTitleProblem, SCHEMATIC_RESOURCE_FEATURES, SKILLS_RECONNECT_MESSAGE } from '../contract/shared';
import { hasExactKeys, isLooseObject, isPlainDataObject } from '../checks/value';
import type { IpcListener, Shim } from './shim';

type Api = Record<string, unknown>;
type Deliver = (listener: (...args: unknown[]) => void, args: unknown[]) => void;

const kebab = (name: string): string => name.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);

// How a listener method hands an event's arguments to the page's listener.
const first: Deliver = (listener, args) => listener(args[0]);
const none: Deliver = (listener) => listener();
const firstTwo: Deliver = (listener, args) => listener(args[0], args[1]);
const firstThree: Deliver = (listener, args) => listener(args[0], args[1], args[2]);
const only =
  (accept: (value: unknown) => boolean): Deliver =>
  (listener, args) => {
    if (accept(args[0])) listener(args[0]);
  };

export const FOLDER_DROP_REQUIRED = 'Drop a folder from your file manager.';
export const IMAGE_GENERATION_STOPPED = 'Image generation stopped.';
export const CANVAS_BRIDGE_FAILED = '[QM-CANVAS-BRIDGE] The canvas connection is unavailable. Reopen this canvas and try again.';
export const CANVAS_REQUEST_STOPPED = 'Canvas request stopped.';
const AGENT_BRIDGE_TITLE = 'Desktop could not complete the chat request.';
const AGENT_BRIDGE_DETAILS =
  'The chat bridge rejected the request before returning a result. Reproduce the reported operation in the same project. Keep unsaved drafts and restart Desktop to reconnect its chat bridge. Raw IPC exceptions and request data are excluded.';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const DIGEST = /^[0-9a-f]{64}$/;
const DIAGNOSTIC_CODE = /^QM-[A-Z0-9-]{3,97}$/;
const MANUAL_TARGET = /^(?:src|public)\/[A-Za-z0-9_./-]+$/;
const TOUCHPOINTS = ['project', 'brand-guide', 'components', 'islands', 'plotweave', 'collections'];
const STARTERS = ['empty', 'tambel', 'dravin'];

function textOf(value: unknown, min: number, max: number): value is string {
  return typeof value === 'string' && value.length >= min && value.length <= max;
}

const isPositiveInteger = (value: unknown): boolean => Number.isSafeInteger(value) && (value as number) > 0;
const isUuid = (value: unknown): boolean => typeof value === 'string' && UUID.test(value);
const isDigest = (value: unknown): boolean => typeof value === 'string' && DIGEST.test(value);

/** A diagnostic of the chat agent that may be shown: exactly its seven members, each well formed. */
export function isAgentDiagnostic(value: unknown): boolean {
  if (!isLooseObject(value) || !hasExactKeys(value, ['code', 'retryable', 'details', 'incidentId', 'occurredAt', 'operation', 'title'])) return false;
  const { code, retryable, details, incidentId, occurredAt, operation, title } = value;
  return (
    typeof code === 'string' &&
    code.length <= 100 &&
    DIAGNOSTIC_CODE.test(code) &&
    typeof retryable === 'boolean' &&
    textOf(details, 1, 16_000) &&
    textOf(incidentId, 1, 100) &&
    textOf(occurredAt, 1, 50) &&
    !Number.isNaN(Date.parse(occurredAt)) &&
    textOf(operation, 1, 80) &&
    textOf(title, 1, 200)
  );
}

function isNavigationRequest(value: unknown): boolean {
  if (!isPlainDataObject(value) || !hasExactKeys(value, ['id', 'token', 'project', 'touchpoint', 'expiresAt'], ['focus'])) return false;
  if (!isUuid(value.id) || !isDigest(value.token) || !isDigest(value.project)) return false;
  if (!TOUCHPOINTS.includes(value.touchpoint as string) || !isPositiveInteger(value.expiresAt)) return false;
  return !Object.hasOwn(value, 'focus') || ((value.focus === 'brief' || value.focus === 'references') && value.touchpoint === 'project');
}

function isInspectionRequest(value: unknown): boolean {
  return (
    isPlainDataObject(value) &&
    hasExactKeys(value, ['id', 'token', 'project', 'screenshot']) &&
    isUuid(value.id) &&
    isDigest(value.token) &&
    isDigest(value.project) &&
    typeof value.screenshot === 'boolean'
  );
}

function isProjectSetup(value: unknown): boolean {
  if (value === null) return true;
  return (
    isLooseObject(value) &&
    hasExactKeys(value, ['expiresAt', 'id', 'starter', 'title', 'token']) &&
    isUuid(value.id) &&
    isDigest(value.token) &&
    projectTitleProblem(value.title) === undefined &&
    STARTERS.includes(value.starter as string) &&
    isPositiveInteger(value.expiresAt)
  );
}

function isManualTargets(value: unknown): boolean {
  return (
    Array.isArray(value) &&
    value.length <= 2_000 &&
    value.every((entry) => typeof entry === 'string' && entry.length <= 240 && MANUAL_TARGET.test(entry) && !entry.includes('..'))
  );
}

/** Defines the 52 APIs of the preload on the window, and starts the background colour report. */
export function installPreload(win: Window & typeof globalThis, shim: Shim): void {
  const { contextBridge, ipcRenderer, webUtils } = shim;
  const invoke =
    (channel: string) =>
    (...args: unknown[]): Promise<unknown> =>
      ipcRenderer.invoke(channel, ...args);

  const listen =
    (channel: string, words?: string, deliver: Deliver = first) =>
    (listener: unknown): (() => void) => {
      if (words !== undefined && typeof listener !== 'function') throw new TypeError(words);
      const wrapped: IpcListener = (_event, ...args) => deliver(listener as (...args: unknown[]) => void, args);
      ipcRenderer.on(channel, wrapped);
      return () => ipcRenderer.removeListener(channel, wrapped);
    };

  /** An API of a channel family: a plain name calls prefix + its kebab case; a pair names the channel's rest. */
  const family = (prefix: string, methods: readonly (string | readonly [string, string])[], extra: Api = {}): Api => {
    const api: Api = {};
    for (const method of methods) {
      const [name, rest] = typeof method === 'string' ? [method, kebab(method)] : method;
      api[name] = invoke(prefix + rest);
    }
    return Object.assign(api, extra);
  };

  const expose = (name: string, api: Api): void => contextBridge.exposeInMainWorld(name, api);

  // ---- the chat agent: replies carry diagnostics for the page's diagnostic listeners ----
  const diagnosticListeners = new Set<(diagnostic: unknown) => void>();
  const reportDiagnostic = (diagnostic: unknown): void => {
    if (!isAgentDiagnostic(diagnostic)) return;
    for (const listener of [...diagnosticListeners]) {
      try {
        listener(diagnostic);
      } catch {
        // A listener that fails must not keep the others, or the reply, from their turn.
      }
    }
  };
  const agentCall =
    (channel: string, shape: (...args: unknown[]) => unknown[] = (...args) => args) =>
    async (...args: unknown[]): Promise<unknown> => {
      let reply: unknown;
      try {
        reply = await ipcRenderer.invoke(channel, ...shape(...args));
      } catch {
        const diagnostic = {
          code: 'QM-AGENT-BRIDGE-FAILED',
          retryable: false,
          details: AGENT_BRIDGE_DETAILS,
          incidentId: crypto.randomUUID(),
          occurredAt: new Date().toISOString(),
          operation: channel.slice('desktop:agent:'.length),
          title: AGENT_BRIDGE_TITLE,
        };
        reportDiagnostic(diagnostic);
        return { ok: false, error: AGENT_BRIDGE_TITLE, diagnostic };
      }
      if (isLooseObject(reply) && reply.ok === false) reportDiagnostic(reply.diagnostic);
      if (channel === 'desktop:agent:checklist' && isLooseObject(reply) && reply.ok === true) {
        const value = reply.value;
        const diagnostics = isLooseObject(value) ? value.diagnostics : undefined;
        if (Array.isArray(diagnostics)) for (const diagnostic of diagnostics) reportDiagnostic(diagnostic);
      }
      return reply;
    };
  const agentMethods: (string | readonly [string, string])[] = [
    'buildState',
    'buildAction',
    'buildHold',
    ['attachFile', 'attach'],
    ['attachCanvasContext', 'attach-canvas'],
    'attachmentPreview',
    'removeAttachment',
    'assetPreview',
    ['claimNavigation', 'navigation-claim'],
    ['finishNavigation', 'navigation-finish'],
    ['inputOptions', 'inputs'],
    'flowContext',
    'checklist',
    ['openSetup', 'setup'],
    ['getState', 'state'],
    'connect',
    'disconnect',
    'models',
    'providerModels',
    ['saveProfile', 'profile'],
    ['openConversation', 'open'],
    ['releaseTarget', 'release'],
    'history',
    ['saveDraft', 'draft'],
    'send',
    'edit',
    'stop',
    ['setPanelOpen', 'panel'],
  ];
  const agent: Api = {};
  for (const method of agentMethods) {
    const [name, rest] = typeof method === 'string' ? [method, kebab(method)] : method;
    agent[name] = agentCall(`desktop:agent:${rest}`);
  }
  agent.openTarget = agentCall('desktop:agent:target', (target: unknown, fresh: unknown = false) => [{ target, fresh }]);
  agent.onDiagnostic = (listener: unknown): (() => void) => {
    if (typeof listener !== 'function') throw new TypeError('A diagnostic listener is required.');
    const entry = (diagnostic: unknown): void => (listener as (d: unknown) => void)(diagnostic);
    diagnosticListeners.add(entry);
    return () => diagnosticListeners.delete(entry);
  };
  agent.onBuild = listen('desktop:agent:build-changed', 'A build listener is required.', (listener, args) => {
    const build = args[0];
    if (!isLooseObject(build) || !isLooseObject(build.availability) || typeof build.availability.available !== 'boolean') return;
    const holds = holdList(build.holds);
    const run = agentRun(build.run);
    if (!holds || !run) return;
    const hasManual = Object.hasOwn(build, 'manualTargets');
    if (hasManual && !isManualTargets(build.manualTargets)) return;
    listener({ availability: build.availability, holds, run, ...(hasManual ? { manualTargets: build.manualTargets } : {}) });
  });
  agent.onConversation = listen('desktop:agent:changed', 'A conversation listener is required.', (listener, args) => {
    const conversation = args[0];
    const messages = isLooseObject(conversation) ? conversation.messages : undefined;
    if (Array.isArray(messages)) {
      for (const message of messages) if (isLooseObject(message) && message.status === 'error') reportDiagnostic(message.diagnostic);
    }
    listener(conversation);
  });

  // ---- the canvas: failures become readable errors ----
  const canvasCall =
    (channel: string) =>
    async (...args: unknown[]): Promise<unknown> => {
      let reply: unknown;
      try {
        reply = await ipcRenderer.invoke(channel, ...args);
      } catch {
        throw new Error(CANVAS_BRIDGE_FAILED);
      }
      const answer = isLooseObject(reply) ? reply : {};
      if (answer.cancelled === true) throw new DOMException(CANVAS_REQUEST_STOPPED, 'AbortError');
      if (answer.ok === false) {
        const problem = isLooseObject(answer.problem) ? answer.problem : {};
        const part = (key: string): string => String(problem[key] ?? '');
        throw new Error(
          `[${part('code')}] ${part('message')}\n\n[Details]\nIncident: ${part('incidentId')}\nTime: ${part('occurredAt')}\n` +
            `Operation: ${part('operation')}\nDesktop: ${part('version')}\nReproduce: open the same section canvas and repeat this action.`,
        );
      }
      return answer.value;
    };
  const canvas: Api = {};
  for (const name of ['status', 'brandContext', 'models', 'generate', 'previewLink', 'cancel']) canvas[name] = canvasCall(`canvas:${kebab(name)}`);

  // ---- skills: calls that lost their handlers reconnect once ----
  let reconnecting: Promise<void> | undefined;
  const reconnectSkills = (): Promise<void> => {
    reconnecting ??= (async () => {
      try {
        const reply = await ipcRenderer.invoke('desktop:skills:reconnect');
        if (isLooseObject(reply) && reply.ok === false) throw new Error(String(reply.error));
      } finally {
        reconnecting = undefined;
      }
    })();
    return reconnecting;
  };
  const lostHandler = (error: unknown, channel: string): boolean =>
    error instanceof Error && error.message.includes(`No handler registered for '${channel}'`);
  const skillsCall =
    (channel: string) =>
    async (...args: unknown[]): Promise<unknown> => {
      try {
        return await ipcRenderer.invoke(channel, ...args);
      } catch (error) {
        if (!lostHandler(error, channel)) throw error;
      }
      try {
        await reconnectSkills();
      } catch (error) {
        if (lostHandler(error, 'desktop:skills:reconnect')) throw new Error(SKILLS_RECONNECT_MESSAGE);
        throw error;
      }
      try {
        return await ipcRenderer.invoke(channel, ...args);
      } catch (error) {
        if (lostHandler(error, channel)) throw new Error(SKILLS_RECONNECT_MESSAGE);
        throw error;
      }
    };

  const folderDrop = (): Promise<never> => {
    // A dropped file's path is never known to the page; folders arrive through the native drop path.
    webUtils.getPathForFile(undefined);
    return Promise.reject(new Error(FOLDER_DROP_REQUIRED));
  };

  expose('desktopAgencyBranding', family('agency-branding:', ['context', 'refresh', 'manage'], {
    onChanged: listen('agency-branding:changed', 'An identity listener is required.'),
  }));
  expose('desktopApplicationMenu', {
    setState: (state: unknown) => ipcRenderer.send('shell-menu:state', state),
    onCommand: listen('shell-menu:command', 'A menu listener is required.', only(isMenuCommand)),
  });
  expose('desktopAssets', family('asset-workspace:', ['load', 'save', 'read', 'import', 'prepareUse']));
  expose('desktopBoardBrand', family('board-brand:', ['mapTokens', 'get', 'discover', 'choose', 'font', 'image', 'imageModels', 'cancelAsset'], {
    generateAsset: async (...args: unknown[]) => {
      const reply = await ipcRenderer.invoke('board-brand:generate-asset', ...args);
      if (isLooseObject(reply) && reply.cancelled === true) throw new DOMException(IMAGE_GENERATION_STOPPED, 'AbortError');
      return reply;
    },
  }));
  expose('desktopBoards', family('boards:', [
    ['readOriginal', 'original-read'],
    ['putOriginal', 'original-put'],
    'list',
    'create',
    'import',
    'load',
    'save',
    'remove',
  ]));
  const brandMethods = ['designSystem', 'load', 'save', 'upload', 'updateAsset', 'removeAsset', 'publish', 'unpublish', 'readAsset'];
  expose('desktopBrand', family('brand:', brandMethods));
  expose('desktopBrands', family('brands:', ['list', 'create', 'remove', ...brandMethods]));
  expose('desktopCanvas', canvas);
  expose('desktopCatalogue', family('catalogue:', [
    'inspect',
    'saveSettings',
    'cover',
    'registerSource',
    'rescanSource',
    'removeSource',
    'sourceEntry',
    'prepareImport',
    'importReview',
    'applyImport',
    'discardImport',
    'imports',
    'undoImport',
  ]));
  expose('desktopChatgptDemo', family('desktop:chatgpt-demo:', ['state', 'connect', 'test', 'cancel', 'disconnect', ['manageUsage', 'usage']]));
  expose('desktopClientBilling', family('client-billing:', [
    'state',
    'connect',
    'cancel',
    'disconnect',
    'accounts',
    'workspace',
    'customers',
    'link',
    'unlink',
    'disconnectProvider',
    'invoices',
    'invoice',
    'open',
    'settings',
  ]));
  expose('desktopCloud', family('cloud:', [
    ['readOriginal', 'original:read'],
    ['putOriginal', 'original:put'],
    'state',
    'connect',
    'cancel',
    'disconnect',
    'projects',
    'boards',
    'load',
    'save',
    'copy',
  ]));
  expose('desktopCloudReview', family('cloud-review:', ['open', 'publish', 'compare', 'prepareApply', 'apply', 'acknowledge', 'dismiss'], {
    prepare: (review: unknown, second: unknown = false) => ipcRenderer.invoke('cloud-review:prepare', review, second),
  }));
  expose('desktopCloudSource', family('cloud-source:', [
    'summary',
    ['prepareUpload', 'upload-review'],
    'upload',
    ['prepareDownload', 'download-review'],
    'checkout',
  ]));
  expose('desktopCmsExport', family('desktop:cms-export:', ['open', ['wordPress', 'wordpress'], 'cancel'], {
    onProgress: listen('desktop:cms-export:progress', 'An export listener is required.'),
  }));
  expose('desktopCollections', family('collections:', [
    'links',
    ['inspect', 'summary'],
    'query',
    'refresh',
    ['queryLinks', 'links:query'],
    'open',
    ['openEditor', 'editor:open'],
    ['editorLocales', 'editor:locales'],
    ['projectLocales', 'project:locales'],
    ['addProjectLocale', 'project:add-locale'],
    ['linkEditorLocale', 'editor:link-locale'],
    ['openEditorLocale', 'editor:open-locale'],
    ['contentPlugin', 'editor:plugin'],
    ['editorVisual', 'editor:visual'],
    ['saveEditor', 'editor:save'],
    ['stageEditor', 'editor:stage'],
    ['editorMcp', 'editor:mcp'],
    ['closeEditor', 'editor:close'],
    'save',
    'remove',
    'create',
    'preview',
  ], {
    onEditorDraft: listen('collections:editor:changed'),
  }));
  expose('desktopComposition', family('composition:', [
    'focusPreviewIsland',
    'focusIsland',
    'prepareImage',
    'inspirationLoad',
    'inspirationSave',
    'schematicCatalogue',
    'schematicLoad',
    'schematicPage',
    'schematicCode',
    'schematicRevealFile',
    'schematicApply',
    'schematicTextMergePreview',
    'schematicHistory',
    'schematicDraft',
    'schematicPlayDraft',
    'preview',
    'canvas',
    'closeCanvas',
    'library',
    'thumbnail',
    'openLibraryItem',
    'inspect',
    'propose',
    'apply',
    'play',
    'playIsland',
    'previewParameters',
    'closePlay',
    'captureAppearance',
  ], {
    onInspirationChanged: listen('composition:inspiration-changed', undefined, none),
    onProgress: listen('composition:progress'),
  }));
  const diagnosticWords = 'A diagnostic listener is required.';
  expose('desktopDiagnostics', family('desktop:diagnostics:', [['presentSiteToast', 'present-site-toast'], 'list', 'report'], {
    onSiteToastAction: listen('desktop:diagnostics:site-toast-action', diagnosticWords, firstTwo),
    onDiagnostic: listen('desktop:diagnostics:changed', diagnosticWords),
  }));
  expose('desktopEditor', family('editor:', [
    ['getState', 'state'],
    ['setBounds', 'bounds'],
    'pick',
    ['cancelPick', 'cancel'],
    'approve',
    'draft',
    'cancelDraft',
    'captureRecognition',
  ], {
    onSelectionAction: listen('editor:selection-action', 'An element action listener is required.', firstThree),
    onState: listen('editor:changed', 'An editor listener is required.'),
  }));
  expose('desktopEntry', family('desktop:entry:', ['state', 'chooseMode', 'complete']));
  expose('desktopFlows', family('desktop:flows:', ['image', 'inspect', 'save', 'stash', 'discard'], {
    onChanged: listen('desktop:flows:changed'),
  }));
  expose('desktopGit', family('desktop:git:', ['open', 'diff', 'commit']));
  expose('desktopGitPoc', family('desktop:git-poc:', ['state', 'preferences', 'connect', 'disconnect', 'inspect', 'openReview', 'prepare', 'pull', 'push']));
  expose('desktopGithubRepositories', family('github-repositories:', ['list', 'choose', 'import', 'prepare', 'state', 'cancel'], {
    onState: listen('github-repositories:changed', 'An import state listener is required.'),
  }));
  expose('desktopHost', family('desktop:', [
    'chooseProject',
    'start',
    'build',
    'previewBuild',
    ['openPreviewInBrowser', 'open-preview-browser'],
    'stop',
    ['getState', 'state'],
    'openExternal',
    'openPlatform',
    'openProjectFolder',
  ], {
    onState: listen('desktop:state-changed', 'A state listener is required.'),
  }));
  expose('desktopInsertion', family('composition:insertion:', ['prepare', 'preview', 'discard']));
  expose('desktopLibrary', family('library:', ['projects', 'openProject', 'revealProject', 'removeProject', 'cleanupProjects'], {
    onProjectsChanged: listen('library:projects-changed', undefined, none),
  }));
  expose('desktopLiveReview', family('live-review:', ['state', 'credentials', 'saveCredential', 'clearCredential', 'start', 'stop'], {
    onState: listen('live-review:changed', 'A live-review listener is required.'),
  }));
  expose('desktopNativePlay', family('native-play:', ['start', 'update', 'activity', 'reveal', 'close', 'bounds'], {
    onState: listen('native-play:changed'),
  }));
  expose('desktopNativeProject', family('native-project:', ['create', 'populate']));
  expose('desktopNotifications', family('notifications:', ['state', 'summary', 'list', 'connect', 'cancel', 'disconnect', 'open']));
  expose('desktopPlotweave', family('plotweave:', [['readOriginal', 'original-read'], ['putOriginal', 'original-put'], 'load', 'save']));
  expose('desktopPolicyProposals', family('desktop:project-policy-proposal:', ['inspect', 'save', 'export']));
  expose('desktopPreviewFullscreen', family('preview-fullscreen:', ['open', 'close', ['getState', 'state']], {
    onState: listen('preview-fullscreen:changed', 'A fullscreen preview listener is required.'),
  }));
  expose('desktopPreviewPlotweave', { currentPage: invoke('preview-plotweave:page') });
  expose('desktopProjectAccess', family('desktop:project-access:', ['inspect'], {
    onChanged: listen('desktop:project-access:changed', undefined, none),
  }));
  expose('desktopProjectCloud', family('project-cloud:', ['state', 'refresh', 'connect', 'bind']));
  expose('desktopProjectCreation', family('desktop:', [
    ['chooseLocation', 'project-location'],
    ['create', 'create-project'],
    ['getState', 'project-creation-state'],
  ], {
    dropLocation: folderDrop,
    onState: listen('desktop:project-creation-changed', 'A project creation listener is required.'),
  }));
  expose('desktopProjectDirectory', family('project-directory:', ['state', 'list', 'connect', 'joinInvitation', 'cancel', 'disconnect']));
  expose('desktopProjectLink', family('project-link:', ['pending', 'resolve', 'open', 'dismiss'], {
    onChanged: listen('project-link:changed', undefined, only((value) => typeof value === 'number')),
  }));
  expose('desktopProjectOnboarding', family('projects:', [
    ['choose', 'choose-candidate'],
    ['check', 'check-candidate'],
    'prepareAdoption',
    'adoptionReview',
    ['savePackage', 'save-setup-package'],
    ['add', 'add-candidate'],
    ['cancel', 'cancel-candidate'],
    ['closeProject', 'close-selected'],
  ], {
    drop: folderDrop,
  }));
  expose('desktopPublishedIslands', family('published-islands:', ['list', 'detail', 'collect', 'preview', 'prepare', 'publish', 'cancel', 'revoke']));
  expose('desktopPublishedReview', family('published-review:', ['state', 'connect', 'disconnect', 'pages', 'prepare', 'publish', 'recover', 'cancel', 'open']));
  expose('desktopReconstruction', family('reconstruction:', ['prepare', 'save']));
  expose('desktopRefinement', family('design-canvas:', [
    ['aiPolish', 'refinement-ai-polish'],
    ['aiCancel', 'refinement-ai-cancel'],
    ['preview', 'refinement-preview'],
    ['candidate', 'refinement-candidate'],
  ]));
  expose('desktopReviewResolution', family('review-resolution:', ['resolve', 'open']));
  expose('desktopReviewSession', family('review-session:', ['state', 'connect', 'disconnect', 'read', 'local', 'comment', 'join', 'update', 'leave'], {
    subscribe: listen('review-session:event'),
  }));
  expose('desktopSchematicResources', family('schematic:', [['load', 'resources'], 'watch', 'unwatch'], {
    features: SCHEMATIC_RESOURCE_FEATURES,
    onChange: listen('schematic:changed', undefined, none),
    onStyles: listen('schematic:styles', undefined, none),
  }));
  expose('desktopSidebarLayout', family('shell-sidebar:', [['getState', 'state'], ['setCollapsed', 'collapse']]));
  expose('desktopSkills', family('desktop:skills:', ['library', 'save', 'create', 'stash', 'discard'], {
    inspect: skillsCall('desktop:skills:inspect'),
    open: skillsCall('desktop:skills:open'),
  }));
  expose('desktopAgent', agent);
  expose('desktopMcp', family('desktop:mcp:', [
    ['projectCreation', 'creation:current'],
    ['chooseCreationLocation', 'creation:location'],
    ['confirmProjectCreation', 'creation:create'],
    ['cancelProjectCreation', 'creation:cancel'],
    'state',
    'action',
    'setup',
    ['finishNavigation', 'navigation-finish'],
    ['finishPlotweaveInspection', 'inspect-plotweave-finish'],
    'workState',
    'workStop',
  ], {
    onProjectCreation: listen('desktop:mcp:creation:changed', 'A project setup listener is required.', only(isProjectSetup)),
    onWork: listen('desktop:mcp:work-changed', 'An external work listener is required.', only(externalWork)),
    onNavigate: listen('desktop:mcp:navigate', 'An MCP navigation listener is required.', only(isNavigationRequest)),
    onInspectPlotweave: listen('desktop:mcp:inspect-plotweave', 'A Plotweave inspection listener is required.', only(isInspectionRequest)),
    onState: listen('desktop:mcp:changed', 'An MCP listener is required.', only(mcpState)),
  }));

  reportBackground(win, ipcRenderer.send);
}

/** Tells the native side the page's background colour now and on every theme change. */
function reportBackground(win: Window & typeof globalThis, send: (channel: string, ...args: unknown[]) => void): void {
  const report = (): void => {
    send('desktop:shell-background', win.getComputedStyle(win.document.documentElement).backgroundColor);
  };
  const observer = new win.MutationObserver(report);
  const start = (): void => {
    report();
    observer.observe(win.document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  };
  if (win.document.readyState === 'loading') win.document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
  win.addEventListener('unload', () => observer.disconnect(), { once: true });
}

