// The page transport: the front end's only road to the native side.
import { findHost, HOST_UNAVAILABLE, invokeRequest, sanitizeArgs, type Direction, type HostEventListener, type HostWindow } from './host';
import { TRANSFER_WRAPPERS } from './wrappers';

export interface HostConnection {
  /** Posts an invoke or a send; an invoke of a channel with a transfer wrapper goes through it. */
  invoke(direction: Direction, channel: string, args: readonly unknown[]): Promise<unknown>;
  /** Asks the native side to deliver a channel's host events to this page. */
  subscribe(channel: string): Promise<unknown>;
  /** Hears the detail of every host event; gives the function that stops listening. */
  onEvent(listener: HostEventListener): () => void;
}

/** The connection of a window; throws when the page has no handler to post to. */
export function connectHost(win: HostWindow): HostConnection {
  const host = findHost(win);
  if (!host) throw new Error(HOST_UNAVAILABLE);
  return {
    async invoke(direction, channel, args) {
      const wrapper = direction === 'invoke' ? TRANSFER_WRAPPERS.get(channel) : undefined;
      if (wrapper) return wrapper(host, channel, args);
      return host.send(invokeRequest(direction, channel, sanitizeArgs(args)));
    },
    subscribe(channel) {
      return host.send({ command: 'host_subscribe', channel });
    },
    onEvent(listener) {
      return host.onEvent(listener);
    },
  };
}

export * from './host';
export * from './measure';
export * from './base64';
export * from './transfer';
export * from './tables';
export { TRANSFER_WRAPPERS, bytesOf, type TransferWrapper } from './wrappers';
