// The page APIs the editor calls: frozen objects of functions on the window, one family of channels
// each, defined through the bridge objects so every call meets the manifest check. This file is the
// table of the APIs; the stateful ones (agent, canvas, skills) and the checks have files of their own.
import { externalWork, mcpState } from '../../contract/agent';
import { isMenuCommand, SCHEMATIC_RESOURCE_FEATURES } from '../../contract/shared';
import { isLooseObject } from '../../checks/value';
import type { Shim } from '../shim';
import { agentApi } from './agent';
import { canvasApi } from './canvas';
import { channelCalls, firstThree, firstTwo, none, only, type Api } from './calls';
import { isInspectionRequest, isNavigationRequest, isProjectSetup } from './checks';
import { skillsCalls } from './skills';

export { CANVAS_BRIDGE_FAILED, CANVAS_REQUEST_STOPPED } from './canvas';
export { isAgentDiagnostic } from './checks';

export const FOLDER_DROP_REQUIRED = 'Drop a folder from your file manager.';
export const IMAGE_GENERATION_STOPPED = 'Image generation stopped.';

/** Defines the 52 APIs of the preload on the window, and starts the background colour report. */
export function installPreload(win: Window & typeof globalThis, shim: Shim): void {
  const { contextBridge, ipcRenderer, webUtils } = shim;
  const { invoke, listen, family } = channelCalls(ipcRenderer);
  const expose = (name: string, api: Api): void => contextBridge.exposeInMainWorld(name, api);
  const agent = agentApi(ipcRenderer, listen);
  const canvas = canvasApi(ipcRenderer);
  const skillsCall = skillsCalls(ipcRenderer);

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
    ['stopWork', 'work-stop'],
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

