// The page's one road to the native side: the script message handler "quillmereHost". Requests are
// posted to it and answered through its promise; host events arrive as DOM events on the window.

export const HANDLER_NAME = 'quillmereHost';
export const HOST_EVENT = 'quillmere:host-event';

export const HOST_UNAVAILABLE = 'The Desktop host connection is unavailable.';
export const HOST_REQUEST_FAILED = 'The Desktop host request failed.';
export const NOT_FINITE = 'Desktop requires finite numeric input.';
export const NEEDS_FILE_TRANSFER = 'This Desktop host operation requires a native file transfer.';

export type Direction = 'invoke' | 'send';

export interface HostRequest {
  command: string;
  [member: string]: unknown;
}

export type HostEventListener = (detail: unknown) => void;

/** The raw connection: posting requests and hearing host events, nothing more. */
export interface RawHost {
  send(request: HostRequest): Promise<unknown>;
  onEvent(listener: HostEventListener): () => void;
}

interface MessageHandler {
  postMessage(body: unknown): unknown;
}

/** What the transport needs of a window. */
export interface HostWindow {
  webkit?: { messageHandlers?: Record<string, unknown> };
  addEventListener(type: string, listener: (event: Event) => void): void;
  removeEventListener(type: string, listener: (event: Event) => void): void;
  CustomEvent?: typeof CustomEvent;
}

function handlerOf(win: HostWindow): MessageHandler | undefined {
  const handler: unknown = win.webkit?.messageHandlers?.[HANDLER_NAME];
  if (handler === null || (typeof handler !== 'object' && typeof handler !== 'function')) return undefined;
  if (typeof (handler as { postMessage?: unknown }).postMessage !== 'function') return undefined;
  return handler as MessageHandler;
}

function normalizeRejection(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new Error(reason);
  return new Error(HOST_REQUEST_FAILED);
}

/** The raw connection of a window, or nothing when the page has no handler to post to. */
export function findHost(win: HostWindow): RawHost | undefined {
  const handler = handlerOf(win);
  if (!handler) return undefined;
  return {
    send(request) {
      let reply: unknown;
      try {
        reply = handler.postMessage(request);
      } catch (error) {
        return Promise.reject(normalizeRejection(error));
      }
      return Promise.resolve(reply).catch((reason: unknown) => {
        throw normalizeRejection(reason);
      });
    },
    onEvent(listener) {
      const CustomEventClass = win.CustomEvent ?? globalThis.CustomEvent;
      const onHostEvent = (event: Event): void => {
        if (event instanceof CustomEventClass) listener(event.detail);
      };
      win.addEventListener(HOST_EVENT, onHostEvent);
      return () => win.removeEventListener(HOST_EVENT, onHostEvent);
    },
  };
}

function isBinary(value: unknown): boolean {
  if (ArrayBuffer.isView(value)) return true;
  const tag = Object.prototype.toString.call(value);
  return tag === '[object ArrayBuffer]' || tag === '[object SharedArrayBuffer]' || tag === '[object Blob]' || tag === '[object File]';
}

function replacer(_key: string, value: unknown): unknown {
  if (typeof value === 'number' && !Number.isFinite(value)) throw new TypeError(NOT_FINITE);
  if (value !== null && typeof value === 'object' && isBinary(value)) throw new TypeError(NEEDS_FILE_TRANSFER);
  return value;
}

/**
 * The arguments as plain JSON data: written as JSON text and read back. Non-finite numbers and
 * binary data are refused here; binary reaches the native side only through a transfer.
 */
export function sanitizeArgs(args: readonly unknown[]): unknown[] {
  return JSON.parse(JSON.stringify(args, replacer)) as unknown[];
}

/** JSON text of one value under the same rules as the arguments. */
export function sanitizedJson(value: unknown): string | undefined {
  return JSON.stringify(value, replacer) as string | undefined;
}

/** A request posting `args` (already sanitised) on a channel. */
export function invokeRequest(direction: Direction, channel: string, args: unknown[]): HostRequest {
  return { command: 'host_invoke', direction, channel, args };
}

/** Posts one invoke with sanitised arguments and gives its reply. */
export function postInvoke(host: RawHost, channel: string, args: readonly unknown[]): Promise<unknown> {
  let request: HostRequest;
  try {
    request = invokeRequest('invoke', channel, sanitizeArgs(args));
  } catch (error) {
    return Promise.reject(error);
  }
  return host.send(request);
}

/** A reply of the local service that succeeded: an object whose `ok` is true. */
export function isOk(reply: unknown): reply is { ok: true; value?: unknown } {
  return reply !== null && typeof reply === 'object' && (reply as { ok?: unknown }).ok === true;
}
