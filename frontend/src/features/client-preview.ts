// The one native-facing API of the shell page itself: where the client site preview goes.
import type { Shim } from '../bridge/shim';

export function installClientPreview(shim: Shim): void {
  shim.contextBridge.exposeInMainWorld('desktopClientPreview', {
    place: (bounds: unknown) => shim.ipcRenderer.invoke('editor:client-site-bounds', bounds),
  });
}
