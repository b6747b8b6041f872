// What arrives when a folder or an image is dropped on the window: a drop record with the point and
// a token, and the calls that turn the token into a project or an image file.
import { hasExactKeys, isDownloadReceipt, isLooseObject, isPointWithToken, isToken, type DownloadReceipt, type PointWithToken } from '../checks/value';
import { isImageType, type ImageType } from '../checks/image';
import { decodeChunk, INVALID_FILE_CHUNK } from '../transport/base64';
import { DOWNLOAD_CHUNK } from '../transport/transfer';
import type { IpcListener, Shim } from '../bridge/shim';

export const FOLDER_DROP_REQUIRED = 'Drop a folder from your file manager.';
export const FOLDER_INACCESSIBLE = 'Choose an accessible folder.';
export const FOLDER_LISTENER_REQUIRED = 'A project folder drop listener is required.';
export const IMAGE_DROP_INVALID = 'Drop one PNG, JPEG or WebP image under 10 MB.';
export const IMAGE_DROP_AGAIN = 'Drop the original image on the frame again.';
export const IMAGE_DROP_INCOMPLETE = 'The Desktop image drop was incomplete.';
export const IMAGE_LISTENER_REQUIRED = 'An image drop listener is required.';
// The largest dropped image the page reads.
const IMAGE_DROP_LIMIT = 10_000_000;

function onDropRecord(shim: Shim, channel: string, words: string) {
  return (listener: unknown): (() => void) => {
    if (typeof listener !== 'function') throw new TypeError(words);
    const wrapped: IpcListener = (_event, ...args) => {
      if (args.length === 1 && isPointWithToken(args[0])) (listener as (drop: PointWithToken) => void)(args[0]);
    };
    shim.ipcRenderer.on(channel, wrapped);
    return () => shim.ipcRenderer.removeListener(channel, wrapped);
  };
}

export function createProjectFolderDrop(shim: Shim) {
  const withToken = (channel: string) => async (token: unknown): Promise<unknown> => {
    if (!isToken(token)) throw new Error(FOLDER_DROP_REQUIRED);
    const answer = await shim.ipcRenderer.invoke(channel, token);
    if (answer === null) throw new Error(FOLDER_INACCESSIBLE);
    return answer;
  };
  return {
    onDrop: onDropRecord(shim, 'desktop:project-folder-drop', FOLDER_LISTENER_REQUIRED),
    openProject: withToken('projects:drop-candidate'),
    creationLocation: withToken('desktop:drop-project-location'),
  };
}

// A display name the page may show and give a file: no path separators, no control characters.
const IMAGE_NAME_LIMIT = 320;
const NAME_FORBIDDEN = /[/\\\u0000-\u001f\u007f]/;

function isImageName(value: unknown): value is string {
  return typeof value === 'string' && value.length > 0 && value.length <= IMAGE_NAME_LIMIT && !NAME_FORBIDDEN.test(value);
}

interface Begun {
  name: string;
  mime: ImageType;
  receipt: DownloadReceipt;
}

function isBegun(value: unknown): value is Begun {
  return (
    isLooseObject(value) &&
    hasExactKeys(value, ['name', 'mime', 'receipt']) &&
    isImageName(value.name) &&
    isImageType(value.mime) &&
    isDownloadReceipt(value.receipt, IMAGE_DROP_LIMIT)
  );
}

// The receipt id of a begin answer that failed its check, when it names one to cancel.
function receiptIdOf(value: unknown): string | undefined {
  if (!isLooseObject(value) || !isLooseObject(value.receipt)) return undefined;
  return typeof value.receipt.id === 'string' ? value.receipt.id : undefined;
}

export function createPlotweaveImageDrop(shim: Shim) {
  const channel = 'desktop:plotweave-image-drop-read';
  const invoke = (request: unknown): Promise<unknown> => shim.ipcRenderer.invoke(channel, request);
  const cancel = (id: string): Promise<unknown> => invoke({ kind: 'cancel', id }).catch(() => undefined);

  async function readChunks(receipt: DownloadReceipt): Promise<Uint8Array<ArrayBuffer>> {
    const bytes = new Uint8Array(receipt.size);
    for (let offset = 0; offset < receipt.size; offset += DOWNLOAD_CHUNK) {
      const chunk = await invoke({ kind: 'read', id: receipt.id, offset });
      if (!isLooseObject(chunk) || !hasExactKeys(chunk, ['base64'])) throw new Error(IMAGE_DROP_INCOMPLETE);
      if (typeof chunk.base64 !== 'string') throw new Error(INVALID_FILE_CHUNK);
      bytes.set(decodeChunk(chunk.base64, Math.min(DOWNLOAD_CHUNK, receipt.size - offset)), offset);
    }
    return bytes;
  }

  async function read(token: unknown): Promise<File> {
    if (!isToken(token)) throw new Error(IMAGE_DROP_INVALID);
    const begun = await invoke({ kind: 'begin', token });
    if (!isBegun(begun)) {
      const id = receiptIdOf(begun);
      if (id !== undefined) await cancel(id);
      throw new Error(IMAGE_DROP_AGAIN);
    }
    let bytes: Uint8Array<ArrayBuffer>;
    try {
      bytes = await readChunks(begun.receipt);
    } catch (error) {
      await cancel(begun.receipt.id);
      throw error;
    }
    return new File([bytes], begun.name, { type: begun.mime });
  }

  return {
    onDrop: onDropRecord(shim, 'desktop:plotweave-image-drop', IMAGE_LISTENER_REQUIRED),
    read,
  };
}

export function installDropApis(shim: Shim): void {
  shim.contextBridge.exposeInMainWorld('desktopProjectFolderDrop', createProjectFolderDrop(shim));
  shim.contextBridge.exposeInMainWorld('desktopPlotweaveImageDrop', createPlotweaveImageDrop(shim));
}
