// Local notes on project sources: reads go at once; writes go one at a time, in call order, and a
// large one travels as a chunked upload.
import { SOURCE_COMMENTS } from '../contract/shared';
import { isUploadReceiptId } from '../checks/value';
import { fitsInline, invokeRequest } from '../transport';
import { runUploadWith } from '../transport/transfer';
import type { Shim } from '../bridge/shim';

export const NOTES_TOO_LARGE = 'Private Local notes exceed their storage limit. Keep your text and shorten this note.';
export const NOTES_RECEIPT_INVALID = 'The Desktop host returned an invalid Local notes receipt.';

type Request = Record<string, unknown> & { sessionId?: unknown };

export function createSourceComments(shim: Shim) {
  const channel = SOURCE_COMMENTS.channel;
  const invoke = (...args: unknown[]): Promise<unknown> => shim.ipcRenderer.invoke(channel, ...args);
  let tail: Promise<unknown> = Promise.resolve();

  async function write(request: Request): Promise<unknown> {
    const json = JSON.stringify(request);
    if (fitsInline(invokeRequest('invoke', channel, [JSON.parse(json)]))) return invoke(request);
    const bytes = new TextEncoder().encode(json);
    if (bytes.length > SOURCE_COMMENTS.requestLimit) return { ok: false, error: NOTES_TOO_LARGE };
    const sessionId = request.sessionId;
    return runUploadWith((args) => invoke(...args), {
      channel,
      parts: [bytes],
      args: (record) => [{ sessionId, ...record }],
      begin: { kind: 'begin', size: bytes.length },
      append: (id, offset, base64url) => ({ kind: 'append', id, offset, base64url }),
      finish: (id) => ({ kind: 'finish', id }),
      cancel: (id) => ({ kind: 'cancel', id }),
      receiptError: NOTES_RECEIPT_INVALID,
      receiptId: isUploadReceiptId,
      // The service keeps a finished upload's receipt until it is given back.
      alwaysCancel: true,
    });
  }

  const queued = (request: Request): Promise<unknown> => {
    const run = tail.then(() => write(request));
    tail = run.catch(() => undefined);
    return run;
  };

  return {
    open: (projectId: unknown) => invoke({ kind: 'open', projectId }),
    load: (sessionId: unknown) => invoke({ kind: 'load', sessionId }),
    recovery: (sessionId: unknown) => invoke({ kind: 'recovery', sessionId }),
    save: (sessionId: unknown, comments: unknown, expectedRevision: unknown) => queued({ kind: 'save', sessionId, comments, expectedRevision }),
    protect: (sessionId: unknown, draft: unknown, expectedStamp: unknown) => queued({ kind: 'protect', sessionId, draft, expectedStamp }),
    keep: (sessionId: unknown, draft: unknown, label: unknown) => queued({ kind: 'keep', sessionId, draft, label }),
  };
}

export function installSourceComments(shim: Shim): void {
  shim.contextBridge.exposeInMainWorld('desktopSourceComments', createSourceComments(shim));
}
