// The three bridge objects that the preload script and the feature scripts are written against -
// contextBridge, ipcRenderer and webUtils - over the page transport. Every call is checked against
// the page's copy of the channel manifest before it leaves the page.
import { allowed } from '../contract/manifest';
import { isLooseObject } from '../checks/value';
import { connectHost, type HostWindow } from '../transport';

export const OPERATION_UNAVAILABLE = 'This Desktop host operation is unavailable.';
export const API_NAME_RESERVED = 'This Desktop API name is reserved.';
export const BACKGROUND_WARNING = 'A Desktop host subscription or background update failed.';

export type IpcListener = (event: object, ...args: unknown[]) => void;

export interface IpcRenderer {
  invoke(channel: string, ...args: unknown[]): Promise<unknown>;
  send(channel: string, ...args: unknown[]): void;
  on(channel: string, listener: IpcListener): void;
  removeListener(channel: string, listener: IpcListener): void;
}

export interface ContextBridge {
  exposeInMainWorld(name: string, api: object): void;
}

export interface WebUtils {
  getPathForFile(file: unknown): string;
}

export interface Shim {
  contextBridge: ContextBridge;
  ipcRenderer: IpcRenderer;
  webUtils: WebUtils;
}

export type ShimWindow = HostWindow & { console?: Pick<Console, 'warn'>; reportError?: (error: unknown) => void };

const API_NAME = /^desktop[A-Z][A-Za-z]+$/;
// The one event object every listener gets first: it carries nothing and cannot be changed.
const EVENT = Object.freeze({});

export function createShim(win: ShimWindow): Shim {
  const connection = connectHost(win);
  const listeners = new Map<string, IpcListener[]>();
  const subscribed = new Set<string>();
  const warn = (): void => (win.console ?? console).warn(BACKGROUND_WARNING);

  const removeHostListener = connection.onEvent((detail) => {
    if (!isLooseObject(detail) || typeof detail.channel !== 'string' || !Array.isArray(detail.args)) return;
    if (!allowed(detail.channel, 'event')) return;
    // A copy: listeners may add or remove listeners while they are called.
    const current = [...(listeners.get(detail.channel) ?? [])];
    for (const listener of current) {
      // Each listener on its own: one that fails is reported as the page reports any uncaught
      // error, and the rest of the channel's listeners still hear the event.
      try {
        listener(EVENT, ...(detail.args as unknown[]));
      } catch (error) {
        win.reportError?.(error);
      }
    }
  });

  win.addEventListener('unload', function teardown() {
    win.removeEventListener('unload', teardown);
    removeHostListener();
    listeners.clear();
    subscribed.clear();
  });

  const ipcRenderer: IpcRenderer = {
    invoke(channel, ...args) {
      if (!allowed(channel, 'invoke')) return Promise.reject(new Error(OPERATION_UNAVAILABLE));
      return connection.invoke('invoke', channel, args);
    },
    send(channel, ...args) {
      if (!allowed(channel, 'send')) {
        warn();
        return;
      }
      connection.invoke('send', channel, args).catch(warn);
    },
    on(channel, listener) {
      if (!allowed(channel, 'event')) throw new Error(OPERATION_UNAVAILABLE);
      // Anything else could never be called, and would fail at every event.
      if (typeof listener !== 'function') throw new TypeError(OPERATION_UNAVAILABLE);
      const list = listeners.get(channel) ?? [];
      list.push(listener);
      listeners.set(channel, list);
      if (subscribed.has(channel)) return;
      subscribed.add(channel);
      connection.subscribe(channel).catch(() => {
        // Forgotten, so that the next registration asks again.
        subscribed.delete(channel);
        warn();
      });
    },
    removeListener(channel, listener) {
      const list = listeners.get(channel);
      if (!list) return;
      const at = list.lastIndexOf(listener);
      if (at >= 0) list.splice(at, 1);
      if (list.length === 0) listeners.delete(channel);
    },
  };

  const contextBridge: ContextBridge = {
    exposeInMainWorld(name, api) {
      if (!API_NAME.test(name) || name in win) throw new Error(API_NAME_RESERVED);
      const copy: Record<string, unknown> = { ...api };
      if (name === 'desktopEditor') delete copy.captureRecognition;
      if (name === 'desktopComposition') {
        delete copy.captureAppearance;
        copy.projectArtboard = (request: unknown) => ipcRenderer.invoke('composition:project-artboard', request);
      }
      Object.defineProperty(win, name, { value: Object.freeze(copy), writable: false, configurable: false, enumerable: true });
    },
  };

  // The page never learns file paths.
  const webUtils: WebUtils = { getPathForFile: () => '' };

  return { contextBridge, ipcRenderer, webUtils };
}
