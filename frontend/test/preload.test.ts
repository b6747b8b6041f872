// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installPreload } from '../src/bridge/preload';
import { createShim, type IpcListener, type Shim } from '../src/bridge/shim';
import { allowed } from '../src/contract/manifest';
import { installClientPreview } from '../src/features/client-preview';
import { fakeWindow } from './support/fake-host';

interface Call {
  kind: 'invoke' | 'send' | 'on';
  channel: string;
  args: unknown[];
}

/** Bridge objects that record every call and let a test answer invokes and raise events. */
function fakeShim(answer: (channel: string, args: unknown[]) => unknown = () => ({ ok: true, value: null })) {
  const calls: Call[] = [];
  const listeners = new Map<string, IpcListener[]>();
  const apis: Record<string, Record<string, any>> = {};
  const shim: Shim = {
    contextBridge: {
      exposeInMainWorld(name, api) {
        apis[name] = { ...api };
      },
    },
    ipcRenderer: {
      async invoke(channel, ...args) {
        calls.push({ kind: 'invoke', channel, args });
        return answer(channel, args);
      },
      send(channel, ...args) {
        calls.push({ kind: 'send', channel, args });
      },
      on(channel, listener) {
        calls.push({ kind: 'on', channel, args: [] });
        listeners.set(channel, [...(listeners.get(channel) ?? []), listener]);
      },
      removeListener(channel, listener) {
        listeners.set(channel, (listeners.get(channel) ?? []).filter((l) => l !== listener));
      },
    },
    webUtils: { getPathForFile: () => '' },
  };
  const emit = (channel: string, ...args: unknown[]) => {
    for (const listener of listeners.get(channel) ?? []) listener({}, ...args);
  };
  return { shim, calls, apis, emit, listeners };
}

let setup: ReturnType<typeof fakeShim>;
beforeEach(() => {
  setup = fakeShim();
  installPreload(window, setup.shim);
  setup.calls.length = 0; // the background colour report
});
afterEach(() => {
  window.dispatchEvent(new Event('unload'));
});

// The names the editor bundle calls: every API and member the page sees, after the shim's changes.
const API_MEMBERS: Record<string, string> = {
  desktopAgencyBranding: 'context refresh manage onChanged',
  desktopApplicationMenu: 'setState onCommand',
  desktopAssets: 'load save read import prepareUse',
  desktopBoardBrand: 'mapTokens get discover choose font image imageModels generateAsset cancelAsset',
  desktopBoards: 'readOriginal putOriginal list create import load save remove',
  desktopBrand: 'designSystem load save upload updateAsset removeAsset publish unpublish readAsset',
  desktopBrands: 'designSystem list create remove load save upload updateAsset removeAsset publish unpublish readAsset',
  desktopCanvas: 'status brandContext models generate previewLink cancel',
  desktopCatalogue:
    'inspect saveSettings cover registerSource rescanSource removeSource sourceEntry prepareImport importReview applyImport discardImport imports undoImport',
  desktopChatgptDemo: 'state connect test cancel disconnect manageUsage',
  desktopClientBilling: 'state connect cancel disconnect accounts workspace customers link unlink disconnectProvider invoices invoice open settings',
  desktopCloud: 'readOriginal putOriginal state connect cancel disconnect projects boards load save copy',
  desktopCloudReview: 'open prepare publish compare prepareApply apply acknowledge dismiss',
  desktopCloudSource: 'summary prepareUpload upload prepareDownload checkout',
  desktopCmsExport: 'open wordPress cancel onProgress',
  desktopCollections:
    'links inspect query refresh queryLinks open openEditor editorLocales projectLocales addProjectLocale linkEditorLocale openEditorLocale contentPlugin editorVisual saveEditor stageEditor editorMcp onEditorDraft closeEditor save remove create preview',
  desktopComposition:
    'focusPreviewIsland focusIsland prepareImage inspirationLoad inspirationSave onInspirationChanged onProgress schematicCatalogue schematicLoad schematicPage schematicCode schematicRevealFile schematicApply schematicTextMergePreview schematicHistory schematicDraft schematicPlayDraft preview canvas closeCanvas library thumbnail openLibraryItem inspect propose apply play playIsland previewParameters closePlay projectArtboard',
  desktopDiagnostics: 'presentSiteToast onSiteToastAction list report onDiagnostic',
  desktopEditor: 'getState setBounds pick cancelPick approve draft cancelDraft onSelectionAction onState',
  desktopEntry: 'state chooseMode complete',
  desktopFlows: 'onChanged image inspect save stash discard',
  desktopGit: 'open diff commit',
  desktopGitPoc: 'state preferences connect disconnect inspect openReview prepare pull push',
  desktopGithubRepositories: 'list choose import prepare state cancel onState',
  desktopHost: 'chooseProject start build previewBuild openPreviewInBrowser stop getState openExternal openPlatform openProjectFolder onState',
  desktopInsertion: 'prepare preview discard',
  desktopLibrary: 'onProjectsChanged projects openProject revealProject removeProject cleanupProjects',
  desktopLiveReview: 'state credentials saveCredential clearCredential start stop onState',
  desktopNativePlay: 'start update activity reveal close bounds onState',
  desktopNativeProject: 'create populate',
  desktopNotifications: 'state summary list connect cancel disconnect open',
  desktopPlotweave: 'readOriginal putOriginal load save',
  desktopPolicyProposals: 'inspect save export',
  desktopPreviewFullscreen: 'open close getState onState',
  desktopPreviewPlotweave: 'currentPage',
  desktopProjectAccess: 'inspect onChanged',
  desktopProjectCloud: 'state refresh connect bind',
  desktopProjectCreation: 'chooseLocation dropLocation create getState onState',
  desktopProjectDirectory: 'state list connect joinInvitation cancel disconnect',
  desktopProjectLink: 'pending resolve open dismiss onChanged',
  desktopProjectOnboarding: 'choose drop check prepareAdoption adoptionReview savePackage add cancel closeProject',
  desktopPublishedIslands: 'list detail collect preview prepare publish cancel revoke',
  desktopPublishedReview: 'state connect disconnect pages prepare publish recover cancel open',
  desktopReconstruction: 'prepare save',
  desktopRefinement: 'aiPolish aiCancel preview candidate',
  desktopReviewResolution: 'resolve open',
  desktopReviewSession: 'state connect disconnect read local comment join update leave subscribe',
  desktopSchematicResources: 'features load watch unwatch onChange onStyles',
  desktopSidebarLayout: 'getState setCollapsed',
  desktopSkills: 'library inspect open save create stash discard',
  desktopAgent:
    'buildState buildAction buildHold onBuild attachFile attachCanvasContext attachmentPreview removeAttachment assetPreview claimNavigation finishNavigation inputOptions flowContext checklist openSetup getState connect disconnect models providerModels saveProfile openConversation openTarget releaseTarget history saveDraft send edit stop setPanelOpen onDiagnostic onConversation',
  desktopMcp:
    'projectCreation chooseCreationLocation confirmProjectCreation cancelProjectCreation onProjectCreation state action setup finishNavigation finishPlotweaveInspection workState stopWork onWork onNavigate onInspectPlotweave onState',
  desktopClientPreview: 'place',
};

describe('the preload APIs', () => {
  it('defines 52 APIs', () => {
    expect(Object.keys(setup.apis)).toHaveLength(52);
  });

  it('the page sees exactly the API and member names the editor calls', () => {
    const win = fakeWindow();
    const before = new Set(Object.keys(win));
    const shim = createShim(win);
    installPreload(window, shim);
    installClientPreview(shim);
    const apis = win as unknown as Record<string, object>;
    const exposed = Object.fromEntries(
      Object.keys(win)
        .filter((name) => !before.has(name))
        .map((name) => [name, Object.keys(apis[name]!).sort()]),
    );
    const expected = Object.fromEntries(Object.entries(API_MEMBERS).map(([name, members]) => [name, members.split(' ').sort()]));
    expect(exposed).toEqual(expected);
  });

  it('every method calls a channel the shell may use in that direction', async () => {
    for (const [apiName, api] of Object.entries(setup.apis)) {
      for (const [method, member] of Object.entries(api)) {
        if (typeof member !== 'function' || method === 'onDiagnostic' && apiName === 'desktopAgent') continue;
        setup.calls.length = 0;
        try {
          const result = member(() => {});
          if (result instanceof Promise) await result.catch(() => undefined);
        } catch {
          // listener words
        }
        const call = setup.calls[0];
        if (['drop', 'dropLocation'].includes(method)) {
          expect(call, `${apiName}.${method}`).toBeUndefined();
          continue;
        }
        expect(call, `${apiName}.${method}`).toBeDefined();
        const direction = call!.kind === 'on' ? 'event' : call!.kind;
        expect(allowed(call!.channel, direction), `${apiName}.${method} -> ${call!.channel}`).toBe(true);
        expect(direction === 'event', `${apiName}.${method}`).toBe(/^on[A-Z]/.test(method) || (apiName === 'desktopReviewSession' && method === 'subscribe'));
      }
    }
  });

  it.each([
    ['desktopBoards', 'readOriginal', 'boards:original-read'],
    ['desktopBoardBrand', 'imageModels', 'board-brand:image-models'],
    ['desktopCloud', 'putOriginal', 'cloud:original:put'],
    ['desktopCollections', 'inspect', 'collections:summary'],
    ['desktopCollections', 'queryLinks', 'collections:links:query'],
    ['desktopChatgptDemo', 'manageUsage', 'desktop:chatgpt-demo:usage'],
    ['desktopCmsExport', 'wordPress', 'desktop:cms-export:wordpress'],
    ['desktopHost', 'openPreviewInBrowser', 'desktop:open-preview-browser'],
    ['desktopProjectCreation', 'getState', 'desktop:project-creation-state'],
    ['desktopRefinement', 'aiPolish', 'design-canvas:refinement-ai-polish'],
    ['desktopSchematicResources', 'load', 'schematic:resources'],
    ['desktopMcp', 'projectCreation', 'desktop:mcp:creation:current'],
    ['desktopMcp', 'stopWork', 'desktop:mcp:work-stop'],
    ['desktopAgent', 'inputOptions', 'desktop:agent:inputs'],
    ['desktopPreviewPlotweave', 'currentPage', 'preview-plotweave:page'],
  ])('%s.%s invokes %s with its arguments', async (api, method, channel) => {
    await setup.apis[api]![method]!('a', 2);
    expect(setup.calls).toEqual([{ kind: 'invoke', channel, args: ['a', 2] }]);
  });

  it.each([
    ['desktopComposition', 'closePlay', [], []],
    ['desktopPublishedReview', 'prepare', [], []],
    ['desktopCloudReview', 'prepare', ['r'], ['r', false]],
    ['desktopAgent', 'openTarget', ['t'], [{ target: 't', fresh: false }]],
    ['desktopAgent', 'openTarget', ['t', true], [{ target: 't', fresh: true }]],
  ])('%s.%s with %j sends %j', async (api, method, args, sent) => {
    await setup.apis[api]![method]!(...args);
    expect(setup.calls[0]!.args).toEqual(sent);
  });

  it('the application menu sends its state and hears only menu commands', () => {
    setup.apis.desktopApplicationMenu!.setState({ available: ['docs'] });
    expect(setup.calls[0]).toEqual({ kind: 'send', channel: 'shell-menu:state', args: [{ available: ['docs'] }] });
    const listener = vi.fn();
    setup.apis.desktopApplicationMenu!.onCommand(listener);
    setup.emit('shell-menu:command', 'zoom-in');
    setup.emit('shell-menu:command', 'docs', 'ignored');
    expect(listener.mock.calls).toEqual([['docs']]);
  });

  it.each([
    ['desktopHost', 'onState', 'A state listener is required.'],
    ['desktopEditor', 'onState', 'An editor listener is required.'],
    ['desktopMcp', 'onNavigate', 'An MCP navigation listener is required.'],
    ['desktopAgent', 'onDiagnostic', 'A diagnostic listener is required.'],
    ['desktopDiagnostics', 'onSiteToastAction', 'A diagnostic listener is required.'],
    ['desktopGithubRepositories', 'onState', 'An import state listener is required.'],
  ])('%s.%s without a function throws %s', (api, method, words) => {
    expect(() => setup.apis[api]![method]!('x')).toThrow(new TypeError(words));
    expect(setup.calls).toHaveLength(0);
  });

  it.each([
    ['desktopFlows', 'onChanged'],
    ['desktopLibrary', 'onProjectsChanged'],
    ['desktopCollections', 'onEditorDraft'],
    ['desktopReviewSession', 'subscribe'],
    ['desktopSchematicResources', 'onStyles'],
  ])('%s.%s takes a non-function without registering it', (api, method) => {
    for (const value of [undefined, 'x', { handleEvent() {} }]) {
      const remove = setup.apis[api]![method]!(value);
      expect(remove).toBeTypeOf('function');
      expect(() => remove()).not.toThrow();
    }
    expect(setup.calls).toHaveLength(0);
    expect([...setup.listeners.values()].flat()).toHaveLength(0);
  });

  it('listeners get the arguments their API promises, and the remover takes them off', () => {
    const seen: unknown[][] = [];
    const record = (...args: unknown[]) => seen.push(args);
    const removeState = setup.apis.desktopHost!.onState(record);
    setup.apis.desktopLibrary!.onProjectsChanged(record);
    setup.apis.desktopEditor!.onSelectionAction(record);
    setup.apis.desktopProjectLink!.onChanged(record);
    setup.emit('desktop:state-changed', 's', 'extra');
    setup.emit('library:projects-changed', 'ignored');
    setup.emit('editor:selection-action', 1, 2, 3, 4);
    setup.emit('project-link:changed', '7');
    setup.emit('project-link:changed', 7);
    removeState();
    setup.emit('desktop:state-changed', 'again');
    expect(seen).toEqual([['s'], [], [1, 2, 3], [7]]);
  });

  it('folder drops through the bridge always reject without posting', async () => {
    await expect(setup.apis.desktopProjectOnboarding!.drop({ name: 'f' })).rejects.toThrow('Drop a folder from your file manager.');
    await expect(setup.apis.desktopProjectCreation!.dropLocation({})).rejects.toThrow('Drop a folder from your file manager.');
    expect(setup.calls).toHaveLength(0);
  });

  it('board brand generation stopped rejects with an AbortError', async () => {
    const local = fakeShim(() => ({ ok: true, cancelled: true }));
    installPreload(window, local.shim);
    const error = await local.apis.desktopBoardBrand!.generateAsset({}).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DOMException);
    expect(error).toMatchObject({ name: 'AbortError', message: 'Image generation stopped.' });
  });

  describe('the canvas', () => {
    it.each([
      ['a value', { ok: true, value: 5 }, { value: 5 }],
      ['a stop', { ok: true, cancelled: true }, { name: 'AbortError', message: 'Canvas request stopped.' }],
      [
        'a failure',
        { ok: false, problem: { code: 'QM-CANVAS-QUOTA', message: 'Out of credits.', incidentId: 'i-1', occurredAt: 't', operation: 'generate', version: '1.2' } },
        {
          message:
            '[QM-CANVAS-QUOTA] Out of credits.\n\n[Details]\nIncident: i-1\nTime: t\nOperation: generate\nDesktop: 1.2\nReproduce: open the same section canvas and repeat this action.',
        },
      ],
    ])('a reply with %s', async (_name, reply, expected) => {
      const local = fakeShim(() => reply);
      installPreload(window, local.shim);
      const outcome = await local.apis.desktopCanvas!.generate('s', {}).then(
        (value: unknown) => ({ value }),
        (error: Error) => ({ name: error.name, message: error.message }),
      );
      expect(outcome).toMatchObject(expected);
    });

    it('a failed post rejects with the canvas bridge words', async () => {
      const local = fakeShim(() => Promise.reject(new Error('no')));
      installPreload(window, local.shim);
      await expect(local.apis.desktopCanvas!.status()).rejects.toThrow(
        '[QM-CANVAS-BRIDGE] The canvas connection is unavailable. Reopen this canvas and try again.',
      );
    });
  });

  describe('the chat agent', () => {
    const diagnostic = {
      code: 'QM-AGENT-TIMEOUT',
      retryable: true,
      details: 'd',
      incidentId: 'i',
      occurredAt: '2025-01-01T00:00:00Z',
      operation: 'send',
      title: 'Timed out',
    };

    it('failed replies pass their well-formed diagnostics to the listeners; a throwing listener is ignored', async () => {
      const local = fakeShim((channel) =>
        channel === 'desktop:agent:checklist'
          ? { ok: true, value: { diagnostics: [diagnostic, { ...diagnostic, code: 'bad' }] } }
          : { ok: false, error: 'x', diagnostic },
      );
      installPreload(window, local.shim);
      const listener = vi.fn();
      local.apis.desktopAgent!.onDiagnostic(() => {
        throw new Error('listener failed');
      });
      local.apis.desktopAgent!.onDiagnostic(listener);
      await expect(local.apis.desktopAgent!.send({})).resolves.toEqual({ ok: false, error: 'x', diagnostic });
      await local.apis.desktopAgent!.checklist();
      expect(listener.mock.calls).toEqual([[diagnostic], [diagnostic]]);
    });

    it('a failed post becomes a failed reply with a bridge diagnostic', async () => {
      const local = fakeShim(() => Promise.reject(new Error('raw IPC detail')));
      installPreload(window, local.shim);
      const listener = vi.fn();
      local.apis.desktopAgent!.onDiagnostic(listener);
      const reply = await local.apis.desktopAgent!.saveDraft('d');
      expect(reply).toMatchObject({
        ok: false,
        error: 'Desktop could not complete the chat request.',
        diagnostic: { code: 'QM-AGENT-BRIDGE-FAILED', operation: 'draft', retryable: false, title: 'Desktop could not complete the chat request.' },
      });
      expect(listener).toHaveBeenCalledWith(reply.diagnostic);
      expect(JSON.stringify(reply)).not.toContain('raw IPC detail');
    });
  });

  describe('skills', () => {
    it('a call whose handler is gone reconnects once, shared by concurrent callers, and repeats', async () => {
      let connected = false;
      const local = fakeShim((channel) => {
        if (channel === 'desktop:skills:reconnect') {
          connected = true;
          return { ok: true, value: null };
        }
        if (!connected) return Promise.reject(new Error(`No handler registered for '${channel}'`));
        return { ok: true, value: channel };
      });
      installPreload(window, local.shim);
      const results = await Promise.all([local.apis.desktopSkills!.inspect('a'), local.apis.desktopSkills!.open('b')]);
      expect(results).toEqual([{ ok: true, value: 'desktop:skills:inspect' }, { ok: true, value: 'desktop:skills:open' }]);
      expect(local.calls.filter((call) => call.channel === 'desktop:skills:reconnect')).toHaveLength(1);
    });

    it('a second loss rejects with the reconnect words; other errors pass unchanged', async () => {
      const local = fakeShim((channel, args) =>
        args[0] === 'other' ? Promise.reject(new Error('disk full')) : channel === 'desktop:skills:reconnect' ? { ok: true } : Promise.reject(new Error(`No handler registered for '${channel}'`)),
      );
      installPreload(window, local.shim);
      await expect(local.apis.desktopSkills!.open('a')).rejects.toThrow(
        'Skills could not reconnect. Keep this window open to preserve your draft. Copy unsaved text before restarting Desktop.',
      );
      await expect(local.apis.desktopSkills!.inspect('other')).rejects.toThrow('disk full');
    });
  });

  describe('MCP events', () => {
    const id = '0f8e6a52-3c1d-4b7a-9e2f-1a2b3c4d5e6f';
    const digest = 'e'.repeat(64);
    const navigation = { id, token: digest, project: digest, touchpoint: 'project', expiresAt: 5 };

    it.each([
      [navigation, true],
      [{ ...navigation, focus: 'brief' }, true],
      [{ ...navigation, touchpoint: 'islands', focus: 'brief' }, false],
      [{ ...navigation, expiresAt: 0 }, false],
      [{ ...navigation, extra: 1 }, false],
      [{ ...navigation, id: id.toUpperCase() }, false],
    ])('navigation %# reaches the listener: %s', (value, expected) => {
      const listener = vi.fn();
      setup.apis.desktopMcp!.onNavigate(listener);
      setup.emit('desktop:mcp:navigate', value);
      expect(listener).toHaveBeenCalledTimes(expected ? 1 : 0);
    });

    it.each([
      [null, true],
      [{ expiresAt: 1, id, starter: 'tambel', title: 'Site', token: digest }, true],
      [{ expiresAt: 1, id, starter: 'other', title: 'Site', token: digest }, false],
      [{ expiresAt: 1, id, starter: 'empty', title: '  ', token: digest }, false],
    ])('project setup %# reaches the listener: %s', (value, expected) => {
      const listener = vi.fn();
      setup.apis.desktopMcp!.onProjectCreation(listener);
      setup.emit('desktop:mcp:creation:changed', value);
      expect(listener).toHaveBeenCalledTimes(expected ? 1 : 0);
    });
  });

  it('reports the background colour at once and on every theme change', async () => {
    const local = fakeShim();
    installPreload(window, local.shim);
    const sends = () => local.calls.filter((call) => call.channel === 'desktop:shell-background');
    expect(sends()).toHaveLength(1);
    expect(sends()[0]!.args).toEqual([getComputedStyle(document.documentElement).backgroundColor]);
    document.documentElement.setAttribute('data-theme', 'dark');
    await Promise.resolve();
    expect(sends()).toHaveLength(2);
    expect(sends()[0]!.kind).toBe('send');
  });
});
