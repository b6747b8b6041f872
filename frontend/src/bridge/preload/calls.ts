// How the preload's APIs reach their channels: a call per method, a listener per event channel, and
// a family of methods under one channel prefix.
import type { IpcListener, Shim } from '../shim';

export type Api = Record<string, unknown>;
export type Ipc = Shim['ipcRenderer'];
export type Deliver = (listener: (...args: unknown[]) => void, args: unknown[]) => void;
export type Listen = (channel: string, words?: string, deliver?: Deliver) => (listener: unknown) => () => void;

export const kebab = (name: string): string => name.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);

// How a listener method hands an event's arguments to the page's listener.
export const first: Deliver = (listener, args) => listener(args[0]);
export const none: Deliver = (listener) => listener();
export const firstTwo: Deliver = (listener, args) => listener(args[0], args[1]);
export const firstThree: Deliver = (listener, args) => listener(args[0], args[1], args[2]);
export const only =
  (accept: (value: unknown) => boolean): Deliver =>
  (listener, args) => {
    if (accept(args[0])) listener(args[0]);
  };

/** The call, listener and family makers over one bridge's ipcRenderer. */
export function channelCalls(ipcRenderer: Ipc) {
  const invoke =
    (channel: string) =>
    (...args: unknown[]): Promise<unknown> =>
      ipcRenderer.invoke(channel, ...args);

  const listen =
    (channel: string, words?: string, deliver: Deliver = first) =>
    (listener: unknown): (() => void) => {
      if (typeof listener !== 'function') {
        if (words !== undefined) throw new TypeError(words);
        // A method without words takes any value, but only a function is ever registered.
        return () => {};
      }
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

  return { invoke, listen, family };
}
