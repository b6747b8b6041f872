// The originals of managed board images.
import type { Shim } from '../bridge/shim';

export function createManagedBoardImages(shim: Shim) {
  return {
    prepare: (boardId: unknown, sessionId: unknown, original: unknown, bytes: unknown) =>
      shim.ipcRenderer.invoke('boards:original-put', boardId, sessionId, { original, preview: true }, bytes),
  };
}

export function installBoardFileApis(shim: Shim): void {
  shim.contextBridge.exposeInMainWorld('desktopManagedBoardImages', createManagedBoardImages(shim));
}
