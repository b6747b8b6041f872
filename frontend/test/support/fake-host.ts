// A window with a scripted "quillmereHost" handler: it records every posted request (as the native
// side would receive it, structurally cloned) and answers each with the responder's result.
import type { HostRequest } from '../../src/transport';

export type Responder = (request: HostRequest, index: number) => unknown;

export interface FakeWindow {
  webkit: { messageHandlers: Record<string, unknown> };
  addEventListener: EventTarget['addEventListener'];
  removeEventListener: EventTarget['removeEventListener'];
  dispatchEvent: EventTarget['dispatchEvent'];
  CustomEvent: typeof CustomEvent;
  posted: HostRequest[];
  respond: Responder;
}

export function fakeWindow(respond: Responder = () => null): FakeWindow {
  const target = new EventTarget();
  const win: FakeWindow = {
    webkit: { messageHandlers: {} },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
    dispatchEvent: target.dispatchEvent.bind(target),
    CustomEvent,
    posted: [],
    respond,
  };
  win.webkit.messageHandlers.quillmereHost = {
    postMessage(body: HostRequest): Promise<unknown> {
      const index = win.posted.length;
      win.posted.push(structuredClone(body));
      return new Promise((resolve) => resolve(win.respond(body, index)));
    },
  };
  return win;
}

/** Dispatches a host event the way the native side does. */
export function hostEvent(win: FakeWindow, channel: string, args: unknown): void {
  win.dispatchEvent(new CustomEvent('quillmere:host-event', { detail: { channel, args } }));
}

export const RECEIPT = '0f8e6a52-3c1d-4b7a-9e2f-1a2b3c4d5e6f';

const TRANSFER_KINDS = new Set(['begin', 'append', 'finish', 'cancel', 'commit', 'discard']);

/** The transfer record somewhere in a request's arguments (for packets: the packet). */
export function recordOf(request: HostRequest): Record<string, any> | undefined {
  const visit = (value: unknown): Record<string, any> | undefined => {
    if (value === null || typeof value !== 'object') return undefined;
    const object = value as Record<string, any>;
    if (object.kind === 'transfer' && object.packet) return object.packet;
    if (TRANSFER_KINDS.has(object.kind) || TRANSFER_KINDS.has(object.transfer)) return object;
    for (const member of Object.values(object)) {
      const found = visit(member);
      if (found) return found;
    }
    return undefined;
  };
  return visit(request.args);
}

export function stepOf(record: Record<string, any> | undefined): string | undefined {
  return record?.kind ?? record?.transfer;
}

export function base64UrlBytes(text: string): Uint8Array {
  return new Uint8Array(Buffer.from(text, 'base64url'));
}

/**
 * A local service that takes uploads: a receipt for every begin, the chunks collected per part,
 * and `finish` as the answer of the finish (or commit) step. `overrides` replaces the answer of a
 * given step by its index among the requests.
 */
export function uploadService(options: { receipt?: string; finish?: unknown; overrides?: Record<number, unknown> } = {}) {
  const parts = new Map<number, Uint8Array[]>();
  const responder: Responder = (request, index) => {
    if (options.overrides && index in options.overrides) {
      const answer = options.overrides[index];
      if (answer instanceof Error) throw answer;
      return answer;
    }
    const record = recordOf(request);
    const step = stepOf(record);
    if (step === 'begin') return { ok: true, value: { id: options.receipt ?? RECEIPT } };
    if (step === 'append') {
      const part = record!.part ?? 0;
      if (!parts.has(part)) parts.set(part, []);
      parts.get(part)!.push(base64UrlBytes(record!.base64url));
      return { ok: true, value: null };
    }
    if (step === 'finish' || step === 'commit') return options.finish ?? { ok: true, value: 'saved' };
    if (step === 'cancel' || step === 'discard') return { ok: true, value: null };
    return { ok: true, value: 'inline' };
  };
  const received = (part = 0): Uint8Array => Buffer.concat(parts.get(part) ?? []);
  return { responder, received, parts };
}

export function bytesFilled(length: number, seed = 7): Uint8Array {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i++) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}
