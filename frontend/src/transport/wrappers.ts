// The transfer wrappers: channels whose payloads can be too large for one request, or binary. Each
// wrapper validates its arguments (refusing without posting anything), sends a small payload inline
// and a large or binary one as a chunked transfer, and shapes the result.
import { isImageRecord, isImageType, type ImageRecord } from '../checks/image';
import { hasExactKeys, isIdentifier, isLooseObject, isText, type Plain } from '../checks/value';
import { decodeChunk } from './base64';
import { fitsInline } from './measure';
import { invokeRequest, isOk, postInvoke, sanitizedJson, sanitizeArgs, type RawHost } from './host';
import { runDownload, runUpload, type DownloadPlan, type TransferRecord, type UploadPlan } from './transfer';

export type TransferWrapper = (host: RawHost, channel: string, args: readonly unknown[]) => Promise<unknown>;

const MiB = 1_048_576;

// ---- helpers ------------------------------------------------------------------------------------

/** The bytes of a byte buffer (an ArrayBuffer or any view of one), or nothing. */
export function bytesOf(value: unknown): Uint8Array | undefined {
  if (value instanceof Uint8Array) return value;
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Object.prototype.toString.call(value) === '[object ArrayBuffer]') return new Uint8Array(value as ArrayBuffer);
  return undefined;
}

function sized(value: unknown, max: number): Uint8Array | undefined {
  const bytes = bytesOf(value);
  return bytes && bytes.length >= 1 && bytes.length <= max ? bytes : undefined;
}

const encoder = new TextEncoder();

/** A refusal answered as a result whose error carries a code. */
function invalid(message: string): { ok: false; error: { code: 'invalid'; message: string } } {
  return { ok: false, error: { code: 'invalid', message } };
}

/** A refusal answered as a result whose error is the sentence. */
function refused(error: string): { ok: false; error: string } {
  return { ok: false, error };
}

function replaced(args: readonly unknown[], index: number, value: unknown): unknown[] {
  const copy = [...args];
  copy[index] = value;
  return copy;
}

/** Whether an invoke with these arguments may be sent as it is; sanitising may throw. */
function inlineFits(channel: string, args: readonly unknown[]): boolean {
  return fitsInline(invokeRequest('invoke', channel, sanitizeArgs(args)));
}

const kindRecords = {
  begin: (size: number): TransferRecord => ({ kind: 'begin', size }),
  append: (id: string, offset: number, base64url: string): TransferRecord => ({ kind: 'append', id, offset, base64url }),
  finish: (id: string): TransferRecord => ({ kind: 'finish', id }),
  cancel: (id: string): TransferRecord => ({ kind: 'cancel', id }),
};

function plainUpload(
  channel: string,
  bytes: Uint8Array,
  args: (record: TransferRecord) => unknown[],
  receiptError: string,
  begin: TransferRecord = kindRecords.begin(bytes.length),
): UploadPlan {
  return {
    channel,
    parts: [bytes],
    args,
    begin,
    append: kindRecords.append,
    finish: kindRecords.finish,
    cancel: kindRecords.cancel,
    receiptError,
  };
}

// ---- board documents and originals --------------------------------------------------------------

export const BOARD_NOT_OPEN = 'Open this Plotweave before saving.';
export const BOARD_TOO_LARGE = 'This Plotweave save exceeds the supported size. Preserve the draft and reduce its contents.';
export const ORIGINAL_INVALID = 'Open this Plotweave and choose a PNG, JPEG or WebP original up to 8 MiB.';
export const BOARD_RECEIPT_INVALID = 'This Plotweave transfer receipt is invalid.';
// The largest board document a save carries.
const BOARD_LIMIT = 6_000_000;
const ORIGINAL_LIMIT = 8 * MiB;

/** "boards:save" (board id, document, expected revision, session id) and "plotweave:save" (without the board id). */
function boardSave(withBoard: boolean): TransferWrapper {
  const count = withBoard ? 4 : 3;
  const documentAt = withBoard ? 1 : 0;
  return async (host, channel, args) => {
    if (args.length !== count || (withBoard && !isIdentifier(args[0])) || !isIdentifier(args[count - 1])) return invalid(BOARD_NOT_OPEN);
    const json = sanitizedJson(args[documentAt]);
    if (json === undefined) return invalid(BOARD_NOT_OPEN);
    const bytes = encoder.encode(json);
    if (bytes.length > BOARD_LIMIT) return invalid(BOARD_TOO_LARGE);
    if (inlineFits(channel, args)) return postInvoke(host, channel, args);
    return runUpload(host, plainUpload(channel, bytes, (record) => replaced(args, documentAt, record), BOARD_RECEIPT_INVALID));
  };
}

/** An image record, alone or wrapped as {original, preview: true}. */
function originalRecord(value: unknown): ImageRecord | undefined {
  if (isImageRecord(value)) return value;
  if (isLooseObject(value) && hasExactKeys(value, ['original', 'preview']) && value.preview === true && isImageRecord(value.original)) {
    return value.original;
  }
  return undefined;
}

/** "boards:original-put" (board id, session id, image record, bytes) and "plotweave:original-put" (without the board id). */
function originalPut(withBoard: boolean): TransferWrapper {
  const count = withBoard ? 4 : 3;
  return async (host, channel, args) => {
    const ids = args.slice(0, count - 2);
    const record = originalRecord(args[count - 2]);
    const bytes = sized(args[count - 1], ORIGINAL_LIMIT);
    if (args.length !== count || !ids.every(isIdentifier) || !record || !bytes || bytes.length !== record.byteLength) {
      return invalid(ORIGINAL_INVALID);
    }
    return runUpload(host, plainUpload(channel, bytes, (r) => replaced(args, count - 1, r), BOARD_RECEIPT_INVALID));
  };
}

export const ORIGINAL_READ_RECEIPT = 'The Plotweave original returned an invalid read receipt.';
export const ORIGINAL_READ_CHUNK = 'The Plotweave original returned an invalid file chunk.';

function exactMember(value: unknown, keys: readonly string[], member: string): unknown {
  return isLooseObject(value) && hasExactKeys(value, keys) ? value[member] : undefined;
}

/** "boards:original-read" (board id, session id) and "plotweave:original-read" (session id). */
function originalRead(withBoard: boolean): TransferWrapper {
  const idCount = withBoard ? 2 : 1;
  return async (host, channel, args) => {
    const result = await runDownload(host, {
      channel,
      args,
      receipt: (value) => exactMember(value, ['receipt'], 'receipt'),
      limit: ORIGINAL_LIMIT,
      read: (transfer, offset) => [...args.slice(0, idCount), { transfer, offset }],
      receiptError: ORIGINAL_READ_RECEIPT,
      chunkError: ORIGINAL_READ_CHUNK,
    });
    return result.kind === 'reply' ? result.reply : { ok: true, value: { bytes: result.bytes } };
  };
}

// ---- native Play and native project packets ----------------------------------------------------

export const PLAY_NOT_OPEN = 'Open this Plotweave before playing it.';
export const PLAY_TOO_LARGE = 'This Plotweave exceeds the supported Play size.';
export const PLAY_RETRY = 'Retry the Plotweave Play transfer.';
export const PROJECT_NOT_OPEN = 'Open a current planning Plotweave before generating its pages.';
export const PROJECT_TOO_LARGE = 'This Plotweave exceeds the supported project generation size.';
export const PROJECT_RETRY = 'Retry sending the Plotweave to create its pages.';

const TRANSFER_TARGET_ID = /^[0-9A-Fa-f-]{36}$/;

function textOfLength(value: unknown, min: number, max: number): value is string {
  return typeof value === 'string' && value.length >= min && value.length <= max;
}

function boardIdOrNull(value: unknown): boolean {
  return value === null || textOfLength(value, 1, 128);
}

interface PacketFamily {
  target(arg: Plain): Record<string, unknown> | undefined;
  maxCharacters: number;
  maxBytes: number;
  notOpen: string;
  tooLarge: string;
  retry: string;
  /** What a successful chunked transfer resolves with. */
  resolve(finished: { ok: true; value?: unknown }): unknown;
}

const PLAY: PacketFamily = {
  target: (arg) =>
    textOfLength(arg.id, 36, 36) && TRANSFER_TARGET_ID.test(arg.id) && boardIdOrNull(arg.boardId) && textOfLength(arg.sessionId, 1, 128) && textOfLength(arg.pageId, 1, 1_500)
      ? { id: arg.id, boardId: arg.boardId, sessionId: arg.sessionId, pageId: arg.pageId }
      : undefined,
  maxCharacters: 32_000_000,
  maxBytes: 96_000_000,
  notOpen: PLAY_NOT_OPEN,
  tooLarge: PLAY_TOO_LARGE,
  retry: PLAY_RETRY,
  resolve: () => undefined,
};

const PROJECT: PacketFamily = {
  target: (arg) =>
    textOfLength(arg.name, 1, 200) && boardIdOrNull(arg.boardId) && textOfLength(arg.sessionId, 1, 128)
      ? { name: arg.name, boardId: arg.boardId, sessionId: arg.sessionId }
      : undefined,
  maxCharacters: 40_000_000,
  maxBytes: 120_000_000,
  notOpen: PROJECT_NOT_OPEN,
  tooLarge: PROJECT_TOO_LARGE,
  retry: PROJECT_RETRY,
  resolve: (finished) => finished.value,
};

function failureMessage(reply: unknown, fallback: string): string {
  const error = isLooseObject(reply) ? reply.error : undefined;
  const message = isLooseObject(error) ? error.message : undefined;
  return typeof message === 'string' && message !== '' ? message : fallback;
}

/** "native-play:start"/"update" and "native-project:create"/"populate": one argument object as JSON. */
function packet(family: PacketFamily): TransferWrapper {
  return async (host, channel, args) => {
    const arg = args[0];
    const base = args.length === 1 && isLooseObject(arg) ? family.target(arg) : undefined;
    if (!base) throw new Error(family.notOpen);
    const json = sanitizedJson(arg) as string;
    if (json.length > family.maxCharacters) throw new Error(family.tooLarge);
    const bytes = encoder.encode(json);
    if (bytes.length > family.maxBytes) throw new Error(family.tooLarge);
    if (inlineFits(channel, args)) return postInvoke(host, channel, args);
    const target = { ...base, byteLength: bytes.length };
    const wrap = (packetRecord: TransferRecord): unknown[] => [{ kind: 'transfer', target, packet: packetRecord }];
    return runUpload(host, {
      ...plainUpload(channel, bytes, wrap, BOARD_RECEIPT_INVALID),
      settle: (finished) => {
        if (!isOk(finished)) throw new Error(failureMessage(finished, family.retry));
        return family.resolve(finished);
      },
    });
  };
}

// ---- flows --------------------------------------------------------------------------------------

export const FLOW_NOT_OPEN = 'Open the current Flow and retry.';
export const FLOW_INCOMPLETE = 'Send the complete current Flow layout.';
export const FLOW_IMAGE_INVALID = 'Choose a PNG, JPEG or WebP image up to 8 MiB.';
export const FLOW_TOO_LARGE = 'Use fewer nodes or shorter notes (512 KiB maximum).';
export const FLOW_RECEIPT_INVALID = 'The Desktop host returned an invalid Flow transfer receipt.';
// The largest flow layout (512 KiB and room for its members).
const FLOW_LIMIT = 528_384;

function sessionUpload(channel: string, sessionId: string, bytes: Uint8Array, receiptError: string): UploadPlan {
  const withSession = (record: TransferRecord): unknown[] => [{ sessionId, ...record }];
  return plainUpload(channel, bytes, withSession, receiptError);
}

/** "desktop:flows:save" and "desktop:flows:stash": exactly {sessionId, revision, graph}. */
const flowSave: TransferWrapper = async (host, channel, args) => {
  const arg = args[0];
  if (args.length !== 1 || !isLooseObject(arg) || !hasExactKeys(arg, ['sessionId', 'revision', 'graph'])) return refused(FLOW_INCOMPLETE);
  if (!isIdentifier(arg.sessionId)) return refused(FLOW_NOT_OPEN);
  const bytes = encoder.encode(sanitizedJson(arg) as string);
  if (bytes.length > FLOW_LIMIT) return refused(FLOW_TOO_LARGE);
  if (inlineFits(channel, args)) return postInvoke(host, channel, args);
  return runUpload(host, sessionUpload(channel, arg.sessionId, bytes, FLOW_RECEIPT_INVALID));
};

/** "desktop:flows:image": exactly {sessionId, bytes}, always chunked. */
const flowImage: TransferWrapper = async (host, channel, args) => {
  const arg = args[0];
  if (args.length !== 1 || !isLooseObject(arg) || !hasExactKeys(arg, ['sessionId', 'bytes']) || !isIdentifier(arg.sessionId)) {
    return refused(FLOW_NOT_OPEN);
  }
  const bytes = sized(arg.bytes, 8 * MiB);
  if (!bytes) return refused(FLOW_IMAGE_INVALID);
  return runUpload(host, sessionUpload(channel, arg.sessionId, bytes, FLOW_RECEIPT_INVALID));
};

// ---- asset workspace ----------------------------------------------------------------------------

export const ASSETS_NOT_OPEN = 'Open the current Assets workspace and retry.';
export const ASSETS_IMAGE_UNSUPPORTED = 'Choose a supported Assets image.';
export const ASSETS_TOO_LARGE = 'Keep a smaller Assets layout before saving.';
export const ASSETS_IMAGE_TOO_LARGE = 'Choose a supported image no larger than 8 MiB.';
export const ASSETS_UPLOAD_RECEIPT = 'The Desktop host returned an invalid Assets upload receipt.';
export const ASSETS_TRANSFER_RECEIPT = 'The Desktop host returned an invalid Assets transfer receipt.';
export const ASSETS_CHUNK = 'The Desktop host returned an invalid Assets chunk.';

/** "asset-workspace:save": one argument {sessionId, ...}, at most 4 MiB of JSON. */
const assetSave: TransferWrapper = async (host, channel, args) => {
  const arg = args[0];
  if (args.length !== 1 || !isLooseObject(arg) || !isIdentifier(arg.sessionId)) return invalid(ASSETS_NOT_OPEN);
  const bytes = encoder.encode(sanitizedJson(arg) as string);
  if (bytes.length > 4 * MiB) return invalid(ASSETS_TOO_LARGE);
  if (inlineFits(channel, args)) return postInvoke(host, channel, args);
  return runUpload(host, sessionUpload(channel, arg.sessionId, bytes, ASSETS_UPLOAD_RECEIPT));
};

/** "asset-workspace:import": exactly {bytes, sessionId}, always chunked. */
const assetImport: TransferWrapper = async (host, channel, args) => {
  const arg = args[0];
  if (args.length !== 1 || !isLooseObject(arg) || !hasExactKeys(arg, ['bytes', 'sessionId']) || !isIdentifier(arg.sessionId)) {
    return invalid(ASSETS_NOT_OPEN);
  }
  const bytes = bytesOf(arg.bytes);
  if (!bytes) return invalid(ASSETS_IMAGE_UNSUPPORTED);
  if (bytes.length < 1 || bytes.length > 8 * MiB) return invalid(ASSETS_IMAGE_TOO_LARGE);
  return runUpload(host, sessionUpload(channel, arg.sessionId, bytes, ASSETS_UPLOAD_RECEIPT));
};

/** "asset-workspace:read" and "asset-workspace:prepare-use": a value {receipt, ...} read back as bytes. */
const assetRead: TransferWrapper = async (host, channel, args) => {
  const sessionId = isLooseObject(args[0]) ? args[0].sessionId : undefined;
  const result = await runDownload(host, {
    channel,
    args,
    receipt: (value) => (isLooseObject(value) ? value.receipt : undefined),
    limit: 8 * MiB,
    read: (transfer, offset) => [{ sessionId, transfer, offset }],
    receiptError: ASSETS_TRANSFER_RECEIPT,
    chunkError: ASSETS_CHUNK,
  });
  if (result.kind === 'reply') return result.reply;
  const { receipt: _receipt, ...others } = result.value;
  return { ok: true, value: { ...others, bytes: result.bytes } };
};

// ---- composition image and agent attachment -----------------------------------------------------

export const COMPOSITION_IMAGE_INVALID = 'Choose a current image and an original no larger than 8 MiB.';
export const COMPOSITION_RECEIPT_INVALID = 'The Desktop image upload receipt is invalid.';
const COMPOSITION_RECEIPT_ID = /^[0-9a-f]{32}$/;

function nonEmptyText(value: unknown, limit: number): value is string {
  return isText(value, limit) && value.length > 0;
}

/** "composition:prepare-image": an argument with `bytes` is uploaded; without it the call is plain. */
const compositionImage: TransferWrapper = async (host, channel, args) => {
  const arg = args[0];
  if (args.length !== 1 || !isLooseObject(arg) || !Object.hasOwn(arg, 'bytes')) return postInvoke(host, channel, args);
  const bytes = sized(arg.bytes, 8 * MiB);
  const valid =
    hasExactKeys(arg, ['bytes', 'sessionId', 'revision', 'pageId', 'nodeId'], ['replace']) &&
    (!Object.hasOwn(arg, 'replace') || arg.replace === true) &&
    nonEmptyText(arg.sessionId, 128) &&
    nonEmptyText(arg.revision, 128) &&
    nonEmptyText(arg.pageId, 4_096) &&
    nonEmptyText(arg.nodeId, 1_024);
  if (!valid || !bytes) return refused(COMPOSITION_IMAGE_INVALID);
  const target: Record<string, unknown> = { sessionId: arg.sessionId, revision: arg.revision, pageId: arg.pageId, nodeId: arg.nodeId };
  if (arg.replace === true) target.replace = true;
  return runUpload(host, {
    ...plainUpload(channel, bytes, (record) => [record], COMPOSITION_RECEIPT_INVALID, { kind: 'begin', target, size: bytes.length }),
    receiptId: (id) => typeof id === 'string' && COMPOSITION_RECEIPT_ID.test(id),
  });
};

export const ATTACHMENT_INVALID = 'Choose a non-empty file up to 4 MB.';
export const ATTACHMENT_RECEIPT_INVALID = 'The Desktop attachment transfer receipt is invalid.';

/** "desktop:agent:attach": exactly {conversationId, name, bytes}, always chunked. */
const agentAttach: TransferWrapper = async (host, channel, args) => {
  const arg = args[0];
  const bytes = isLooseObject(arg) ? sized(arg.bytes, 4 * MiB) : undefined;
  if (args.length !== 1 || !isLooseObject(arg) || !hasExactKeys(arg, ['conversationId', 'name', 'bytes']) || !bytes) {
    return refused(ATTACHMENT_INVALID);
  }
  const begin = { kind: 'begin', conversationId: arg.conversationId, name: arg.name, size: bytes.length };
  return runUpload(host, plainUpload(channel, bytes, (record) => [record], ATTACHMENT_RECEIPT_INVALID, begin));
};

// ---- brand files --------------------------------------------------------------------------------

export const BRAND_FILES_INVALID = 'Choose between 1 and 20 valid brand files up to 15 MiB each.';
export const BRAND_UPLOAD_RECEIPT = 'The Desktop host returned an invalid brand upload receipt.';
export const BRAND_ASSET_RECEIPT = 'The Desktop host returned an invalid brand asset receipt.';
export const BRAND_ASSET_CHUNK = 'The Desktop host returned an invalid brand asset chunk.';
export const BRAND_ASSET_UNAVAILABLE = 'The connected brand asset is unavailable. Reopen Brand assets.';
const BRAND_FILE_LIMIT = 15 * MiB;
const MAX_BRAND_FILES = 20;

/** "brand:upload" (files first of three) and "brands:upload" (after a leading brand id, so four). */
function brandUpload(filesAt: number): TransferWrapper {
  const count = filesAt + 3;
  return async (host, channel, args) => {
    const files = args[filesAt];
    if (args.length !== count || !Array.isArray(files) || files.length < 1 || files.length > MAX_BRAND_FILES) return invalid(BRAND_FILES_INVALID);
    const parts: Uint8Array[] = [];
    const described: Record<string, unknown>[] = [];
    for (const file of files as unknown[]) {
      if (!isLooseObject(file) || !hasExactKeys(file, ['asset', 'bytes', 'preview'])) return invalid(BRAND_FILES_INVALID);
      const bytes = sized(file.bytes, BRAND_FILE_LIMIT);
      const preview = file.preview === null ? null : sized(file.preview, BRAND_FILE_LIMIT);
      if (!bytes || preview === undefined) return invalid(BRAND_FILES_INVALID);
      parts.push(bytes);
      if (preview) parts.push(preview);
      described.push({ asset: file.asset, size: bytes.length, previewSize: preview ? preview.length : null });
    }
    return runUpload(host, {
      channel,
      parts,
      args: (record) => replaced(args, filesAt, record),
      begin: { kind: 'begin', files: described },
      append: (id, offset, base64url, part) => ({ kind: 'append', id, part, offset, base64url }),
      finish: (id) => ({ kind: 'commit', id }),
      cancel: kindRecords.cancel,
      receiptError: BRAND_UPLOAD_RECEIPT,
    });
  };
}

function mimeAndReceipt(value: unknown): unknown {
  return exactMember(value, ['mime', 'receipt'], 'receipt');
}

/** "brand:read-asset" (argument 2 becomes the read request) and "brands:read-asset" (argument 3). */
function brandRead(requestAt: number): TransferWrapper {
  return async (host, channel, args) => {
    const result = await runDownload(host, {
      channel,
      args,
      receipt: mimeAndReceipt,
      limit: BRAND_FILE_LIMIT,
      read: (transfer, offset) => replaced(args, requestAt, { transfer, offset }),
      receiptError: BRAND_ASSET_RECEIPT,
      chunkError: BRAND_ASSET_CHUNK,
    });
    if (result.kind === 'reply') return result.reply;
    return { ok: true, value: { mime: result.value.mime, bytes: result.bytes } };
  };
}

/** "board-brand:image" and "board-brand:font": the first five arguments, the read request sixth. */
const boardBrandRead: TransferWrapper = async (host, channel, args) => {
  const result = await runDownload(host, {
    channel,
    args,
    receipt: mimeAndReceipt,
    limit: BRAND_FILE_LIMIT,
    read: (transfer, offset) => [...args.slice(0, 5), { transfer, offset }],
    receiptError: BRAND_ASSET_RECEIPT,
    chunkError: BRAND_ASSET_CHUNK,
  });
  if (result.kind === 'reply') throw new Error(BRAND_ASSET_UNAVAILABLE);
  return { mime: result.value.mime, bytes: result.bytes };
};

// ---- schematic resources ------------------------------------------------------------------------

export const RESOURCES_RECEIPT = 'The Plotweave resource read returned an invalid receipt.';
export const RESOURCES_CHUNK = 'The Plotweave resource read returned an invalid chunk.';
export const RESOURCES_INVALID = 'The Plotweave resource read returned invalid resources.';

/** "schematic:resources": a value {receipt} is read back as UTF-8 JSON; any other value is the answer. */
const schematicResources: TransferWrapper = async (host, channel, args) => {
  const result = await runDownload(host, {
    channel,
    args,
    passThrough: (value) => !isLooseObject(value) || !Object.hasOwn(value, 'receipt'),
    receipt: (value) => exactMember(value, ['receipt'], 'receipt'),
    limit: 64 * MiB,
    read: (transfer, offset) => [{ transfer, offset }],
    receiptError: RESOURCES_RECEIPT,
    chunkError: RESOURCES_CHUNK,
  });
  if (result.kind === 'reply') return result.reply;
  let resources: unknown;
  try {
    resources = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(result.bytes));
  } catch {
    throw new Error(RESOURCES_INVALID);
  }
  if (!isLooseObject(resources) || typeof resources.css !== 'string' || typeof resources.revision !== 'string' || !isLooseObject(resources.assets)) {
    throw new Error(RESOURCES_INVALID);
  }
  return { ok: true, value: resources };
};

// ---- canvas references --------------------------------------------------------------------------

export const CANVAS_TOO_MANY_REFERENCES = 'Connect up to 4 reference images.';
export const CANVAS_REFERENCES_INVALID = 'Reconnect the current supported reference images.';
export const CANVAS_RECEIPT_INVALID = 'The Desktop host returned an invalid Canvas upload receipt.';
export const CANVAS_IMAGE_INVALID = 'The Desktop host returned an invalid generated image.';
const MAX_REFERENCES = 4;
const REFERENCE_LIMIT = 600_000;

function canvasFailed(reply: unknown): boolean {
  return !isOk(reply) || (reply as { cancelled?: unknown }).cancelled === true;
}

/** The generated image of a final reply, decoded into {mime, bytes}. */
function decodeGenerated(reply: unknown): unknown {
  if (!isOk(reply) || (reply as { cancelled?: unknown }).cancelled === true) return reply;
  const value = reply.value;
  const file = isLooseObject(value) ? value.file : undefined;
  if (!isLooseObject(value) || !isLooseObject(file) || !hasExactKeys(file, ['base64', 'size', 'mime'])) throw new Error(CANVAS_IMAGE_INVALID);
  const { base64, size, mime } = file;
  if (typeof base64 !== 'string' || !Number.isInteger(size) || (size as number) < 1 || (size as number) > REFERENCE_LIMIT || !isImageType(mime)) {
    throw new Error(CANVAS_IMAGE_INVALID);
  }
  let bytes: Uint8Array;
  try {
    bytes = decodeChunk(base64, size as number);
  } catch {
    throw new Error(CANVAS_IMAGE_INVALID);
  }
  return { ...reply, value: { ...value, file: { mime, bytes } } };
}

/** "canvas:generate": reference images, when there are any, travel as one chunked transfer. */
const canvasGenerate: TransferWrapper = async (host, channel, args) => {
  const input = args[1];
  if (args.length !== 2 || !isLooseObject(input) || !Array.isArray(input.references)) return postInvoke(host, channel, args);
  const references = input.references as unknown[];
  if (references.length === 0) return decodeGenerated(await postInvoke(host, channel, args));
  if (references.length > MAX_REFERENCES) throw new Error(CANVAS_TOO_MANY_REFERENCES);
  const parts: Uint8Array[] = [];
  const described: Record<string, unknown>[] = [];
  for (const reference of references) {
    const bytes = isLooseObject(reference) && hasExactKeys(reference, ['mime', 'bytes']) ? sized(reference.bytes, REFERENCE_LIMIT) : undefined;
    if (!bytes || !isImageType((reference as Plain).mime)) throw new Error(CANVAS_REFERENCES_INVALID);
    parts.push(bytes);
    described.push({ mime: (reference as Plain).mime, size: bytes.length });
  }
  const joined = new Uint8Array(parts.reduce((total, part) => total + part.length, 0));
  parts.reduce((offset, part) => (joined.set(part, offset), offset + part.length), 0);
  const { references: _references, ...rest } = input;
  const reply = await runUpload(host, {
    channel,
    parts: [joined],
    args: (record) => [args[0], record],
    begin: { transfer: 'begin', requestId: input.requestId, references: described },
    append: (id, offset, base64url) => ({ transfer: 'append', id, offset, base64url }),
    finish: (id) => ({ transfer: 'finish', id, input: rest }),
    cancel: (id) => ({ transfer: 'discard', id }),
    receiptError: CANVAS_RECEIPT_INVALID,
    failed: canvasFailed,
    noCancelAfterFinish: true,
  });
  return decodeGenerated(reply);
};

// ---- the table ----------------------------------------------------------------------------------

/** The wrapper of every channel whose invoke goes through one. */
export const TRANSFER_WRAPPERS: ReadonlyMap<string, TransferWrapper> = new Map<string, TransferWrapper>([
  ['boards:save', boardSave(true)],
  ['plotweave:save', boardSave(false)],
  ['boards:original-put', originalPut(true)],
  ['plotweave:original-put', originalPut(false)],
  ['boards:original-read', originalRead(true)],
  ['plotweave:original-read', originalRead(false)],
  ['native-play:start', packet(PLAY)],
  ['native-play:update', packet(PLAY)],
  ['native-project:create', packet(PROJECT)],
  ['native-project:populate', packet(PROJECT)],
  ['desktop:flows:save', flowSave],
  ['desktop:flows:stash', flowSave],
  ['desktop:flows:image', flowImage],
  ['asset-workspace:save', assetSave],
  ['asset-workspace:import', assetImport],
  ['asset-workspace:read', assetRead],
  ['asset-workspace:prepare-use', assetRead],
  ['composition:prepare-image', compositionImage],
  ['desktop:agent:attach', agentAttach],
  ['brand:upload', brandUpload(0)],
  ['brands:upload', brandUpload(1)],
  ['brand:read-asset', brandRead(1)],
  ['brands:read-asset', brandRead(2)],
  ['board-brand:image', boardBrandRead],
  ['board-brand:font', boardBrandRead],
  ['schematic:resources', schematicResources],
  ['canvas:generate', canvasGenerate],
]);
