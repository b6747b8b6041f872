// Chunked transfers over the ordinary request channel. An upload asks for a receipt, sends the
// payload in chunks, finishes, and cancels whatever it did not finish; a download takes a receipt
// from the first reply and reads the payload chunk by chunk. Every request of one transfer waits
// for the previous reply; transfers of different calls may run side by side.
import { hasExactKeys, isLooseObject, isUploadReceiptId, isDownloadReceipt } from '../checks/value';
import { decodeChunk, encodeBase64Url } from './base64';
import { isOk, postInvoke, type RawHost } from './host';

/** Raw bytes of one upload chunk (the last one shorter). As URL-safe Base64 it stays far below the intake's limit. */
export const UPLOAD_CHUNK = 180_224;
/** Raw bytes of one download chunk (the last one shorter). */
export const DOWNLOAD_CHUNK = 3_145_728;

export const CHUNK_TOO_LARGE = 'This Desktop file chunk exceeds its size limit.';

/** The URL-safe Base64 text of one upload chunk. */
export function encodeUploadChunk(bytes: Uint8Array): string {
  if (bytes.length === 0 || bytes.length > UPLOAD_CHUNK) throw new Error(CHUNK_TOO_LARGE);
  return encodeBase64Url(bytes);
}

export type TransferRecord = Record<string, unknown>;

export interface UploadPlan {
  channel: string;
  /** The payload, in the order its parts are sent; most uploads have one part. */
  parts: readonly Uint8Array[];
  /** The whole argument list that carries one record. */
  args(record: TransferRecord): unknown[];
  begin: TransferRecord;
  append(id: string, offset: number, base64url: string, part: number): TransferRecord;
  finish(id: string): TransferRecord;
  /** The record that gives an unfinished receipt back. */
  cancel(id: string): TransferRecord;
  receiptError: string;
  /** Whether a receipt id has the channel's form; a version 4 UUID unless said otherwise. */
  receiptId?(id: unknown): boolean;
  /** Whether a begin or append reply ends the transfer; any reply whose `ok` is not true by default. */
  failed?(reply: unknown): boolean;
  /** Once the finish record is posted the receipt is the service's to drop, so no cancel follows. */
  noCancelAfterFinish?: boolean;
  /** Cancel even after a successful finish. */
  alwaysCancel?: boolean;
  /** Turns the finish reply into the call's result; may throw, which cancels like any failure. */
  settle?(finished: unknown): unknown;
}

/** Takes the receipt id out of a begin reply's value, which must be exactly {id}. */
export function receiptIdOf(value: unknown, valid: (id: unknown) => boolean, error: string): string {
  if (!isLooseObject(value) || !hasExactKeys(value, ['id']) || !valid(value.id)) throw new Error(error);
  return value.id as string;
}

/**
 * Runs one upload. A begin reply that fails is the result and nothing is cancelled (there is no
 * receipt yet). Afterwards, whatever ends the transfer short of a successful finish - a failed
 * reply, a refused post, an error - is followed by a cancel whose outcome is ignored, and the
 * original result or error stands.
 */
export function runUpload(host: RawHost, plan: UploadPlan): Promise<unknown> {
  return runUploadWith((args) => postInvoke(host, plan.channel, args), plan);
}

/** Runs one upload through a given way of posting an invoke of the plan's channel. */
export async function runUploadWith(invoke: (args: unknown[]) => Promise<unknown>, plan: UploadPlan): Promise<unknown> {
  const failed = plan.failed ?? ((reply: unknown) => !isOk(reply));
  const post = (record: TransferRecord): Promise<unknown> => invoke(plan.args(record));
  const began = await post(plan.begin);
  if (failed(began)) return began;
  const id = receiptIdOf((began as { value?: unknown }).value, plan.receiptId ?? isUploadReceiptId, plan.receiptError);
  let done = false;
  let finishPosted = false;
  try {
    for (const [part, bytes] of plan.parts.entries()) {
      for (let offset = 0; offset < bytes.length; offset += UPLOAD_CHUNK) {
        const text = encodeUploadChunk(bytes.subarray(offset, offset + UPLOAD_CHUNK));
        const reply = await post(plan.append(id, offset, text, part));
        if (failed(reply)) return reply;
      }
    }
    finishPosted = true;
    const finished = await post(plan.finish(id));
    const settled = plan.settle ? plan.settle(finished) : finished;
    done = isOk(finished);
    return settled;
  } finally {
    const cancel = plan.alwaysCancel || (!done && !(plan.noCancelAfterFinish && finishPosted));
    if (cancel) await post(plan.cancel(id)).catch(() => undefined);
  }
}

export interface DownloadPlan {
  channel: string;
  /** The arguments of the first request, as the caller gave them. */
  args: readonly unknown[];
  /** The receipt inside the first reply's value, or nothing when the value has the wrong form. */
  receipt(value: unknown): unknown;
  /** A first value that carries no transfer at all and is handed back as it is. */
  passThrough?(value: unknown): boolean;
  limit: number;
  /** The arguments of one read request. */
  read(transfer: string, offset: number): unknown[];
  receiptError: string;
  chunkError: string;
}

export type DownloadResult = { kind: 'reply'; reply: unknown } | { kind: 'read'; value: Record<string, unknown>; bytes: Uint8Array };

/**
 * Runs one download: the first reply's value carries the receipt {id, size}; the payload is read
 * in chunks at offsets 0, 3,145,728, ... below the size. A reply that fails is handed back.
 */
export async function runDownload(host: RawHost, plan: DownloadPlan): Promise<DownloadResult> {
  const first = await postInvoke(host, plan.channel, plan.args);
  if (!isOk(first)) return { kind: 'reply', reply: first };
  const value = first.value;
  if (plan.passThrough?.(value)) return { kind: 'reply', reply: first };
  const receipt = plan.receipt(value);
  if (!isDownloadReceipt(receipt, plan.limit)) throw new Error(plan.receiptError);
  const bytes = new Uint8Array(receipt.size);
  for (let offset = 0; offset < receipt.size; offset += DOWNLOAD_CHUNK) {
    const reply = await postInvoke(host, plan.channel, plan.read(receipt.id, offset));
    if (!isOk(reply)) return { kind: 'reply', reply };
    const chunk = reply.value;
    if (!isLooseObject(chunk) || !hasExactKeys(chunk, ['base64']) || typeof chunk.base64 !== 'string') throw new Error(plan.chunkError);
    bytes.set(decodeChunk(chunk.base64, Math.min(DOWNLOAD_CHUNK, receipt.size - offset)), offset);
  }
  return { kind: 'read', value: value as Record<string, unknown>, bytes };
}
