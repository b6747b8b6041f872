// Board backups and the originals of managed board images.
import { HOST_REQUEST_FAILED, isOk, sanitizedJson } from '../transport/host';
import { runUploadWith } from '../transport/transfer';
import { BOARD_NOT_OPEN, BOARD_RECEIPT_INVALID, BOARD_TOO_LARGE } from '../transport/wrappers';
import type { Shim } from '../bridge/shim';

// The largest board backup the page uploads (48 MiB of JSON).
const BACKUP_LIMIT = 48 * 1_048_576;

export function createBoardBackup(shim: Shim) {
  const channel = 'boards:save-portable-backup';
  const invoke = (...args: unknown[]): Promise<unknown> => shim.ipcRenderer.invoke(channel, ...args);
  return {
    projectRecovery: Object.freeze({
      list: (...args: unknown[]) => shim.ipcRenderer.invoke('boards:project-recovery-list', ...args),
      restore: (...args: unknown[]) => shim.ipcRenderer.invoke('boards:project-recovery-restore', ...args),
    }),
    async save(boardId: unknown, sessionId: unknown, backup: unknown): Promise<boolean> {
      const json = sanitizedJson(backup);
      if (json === undefined) throw new Error(BOARD_NOT_OPEN);
      const bytes = new TextEncoder().encode(json);
      if (bytes.length > BACKUP_LIMIT) throw new Error(BOARD_TOO_LARGE);
      const finished = await runUploadWith((args) => invoke(...args), {
        channel,
        parts: [bytes],
        args: (record) => [boardId, sessionId, record],
        begin: { kind: 'begin', size: bytes.length },
        append: (id, offset, base64url) => ({ kind: 'append', id, offset, base64url }),
        finish: (id) => ({ kind: 'finish', id }),
        cancel: (id) => ({ kind: 'cancel', id }),
        receiptError: BOARD_RECEIPT_INVALID,
        alwaysCancel: true,
      });
      if (isOk(finished) && typeof finished.value === 'boolean') return finished.value;
      throw new Error(failureText(finished));
    },
  };
}

function failureText(reply: unknown): string {
  const error = reply !== null && typeof reply === 'object' ? (reply as { error?: unknown }).error : undefined;
  if (typeof error === 'string' && error !== '') return error;
  const message = error !== null && typeof error === 'object' ? (error as { message?: unknown }).message : undefined;
  return typeof message === 'string' && message !== '' ? message : HOST_REQUEST_FAILED;
}

export function createManagedBoardImages(shim: Shim) {
  return {
    prepare: (boardId: unknown, sessionId: unknown, original: unknown, bytes: unknown) =>
      shim.ipcRenderer.invoke('boards:original-put', boardId, sessionId, { original, preview: true }, bytes),
  };
}

export function installBoardFileApis(shim: Shim): void {
  shim.contextBridge.exposeInMainWorld('desktopBoardBackup', createBoardBackup(shim));
  shim.contextBridge.exposeInMainWorld('desktopManagedBoardImages', createManagedBoardImages(shim));
}
