// The page's one instance of the bridge objects, created as this script loads (before the preload
// runs). Without the native handler it throws, and the page's start-up shows why.
import { createShim, type ShimWindow } from './shim';

export const shim = createShim(window as unknown as ShimWindow);
export const { contextBridge, ipcRenderer, webUtils } = shim;
