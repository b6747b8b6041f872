// The page API `desktopBoardBackup`: a complete board backup is handed to the local service in
// chunks over "boards:save-portable-backup" (begin, appends, finish, and always a cancel last),
// and the service has the native side write it where the user chooses, never over another file.
import { BACKUP_LIMIT, BACKUP_TOO_LARGE } from '../board/backup';
import { hasExactKeys, isLooseObject, isUploadReceiptId } from '../checks/value';
import { encodeUploadChunk, UPLOAD_CHUNK } from '../transport/transfer';
import type { Shim } from '../bridge/shim';

export const BACKUP_BOARD_NOT_OPEN = 'Open this Plotweave before saving a backup.';
export const BACKUP_UNAVAILABLE = 'The Plotweave backup transfer was unavailable. Try again.';
export const BACKUP_NOT_SAVED = 'The Plotweave backup could not be saved. Choose a destination again.';

const CHANNEL = 'boards:save-portable-backup';

function createBoardBackup(shim: Shim) {
  const { ipcRenderer } = shim;
  return {
    async save(boardId: unknown, sessionId: unknown, backup: unknown): Promise<boolean> {
      if (!isUploadReceiptId(boardId) || !isUploadReceiptId(sessionId)) throw new Error(BACKUP_BOARD_NOT_OPEN);
      const bytes = new TextEncoder().encode(JSON.stringify(backup) ?? '');
      if (bytes.length === 0 || bytes.length > BACKUP_LIMIT) throw new Error(BACKUP_TOO_LARGE);
      const step = (record: Record<string, unknown>): Promise<unknown> => ipcRenderer.invoke(CHANNEL, boardId, sessionId, record);

      const began = await step({ kind: 'begin', size: bytes.length });
      if (!isLooseObject(began) || !hasExactKeys(began, ['id']) || !isUploadReceiptId(began.id)) throw new Error(BACKUP_UNAVAILABLE);
      const id = began.id;
      try {
        for (let offset = 0; offset < bytes.length; offset += UPLOAD_CHUNK) {
          await step({ kind: 'append', id, offset, base64url: encodeUploadChunk(bytes.subarray(offset, offset + UPLOAD_CHUNK)) });
        }
        const finished = await step({ kind: 'finish', id });
        if (typeof finished !== 'boolean') throw new Error(BACKUP_NOT_SAVED);
        return finished;
      } finally {
        // Last of every save that began, whatever happened: the service lets the transfer go.
        await step({ kind: 'cancel', id }).catch(() => undefined);
      }
    },
    projectRecovery: Object.freeze({
      list: (request: unknown) => ipcRenderer.invoke('boards:project-recovery-list', request),
      restore: (request: unknown) => ipcRenderer.invoke('boards:project-recovery-restore', request),
    }),
  };
}

/** Defines `window.desktopBoardBackup`; the entry module calls it once, after the drop APIs. */
export function exposeBoardBackup(shim: Shim): void {
  shim.contextBridge.exposeInMainWorld('desktopBoardBackup', createBoardBackup(shim));
}
