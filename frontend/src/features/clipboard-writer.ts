// The page's clipboard: it may write plain text through the native side and never read.
import { CLIPBOARD_TEXT_MAX } from '../../generated/limits';
import { utf8Length } from '../checks/value';
import { findHost, type HostWindow } from '../transport';

export const CLIPBOARD_UNAVAILABLE = 'The Desktop clipboard connection is unavailable.';
export const CLIPBOARD_TEXT_INVALID = 'Choose nonempty text of up to 128 KiB to copy.';
export const CLIPBOARD_RESTRICTED = 'Desktop clipboard access is restricted.';
// The most text one copy carries (128 KiB).
const CLIPBOARD_LIMIT = CLIPBOARD_TEXT_MAX;

type ClipboardWindow = HostWindow & { navigator: Navigator };

export function installClipboardWriter(win: ClipboardWindow = window as unknown as ClipboardWindow): void {
  const host = findHost(win);
  if (!host) throw new Error(CLIPBOARD_UNAVAILABLE);
  const restricted = (): Promise<never> => Promise.reject(new DOMException(CLIPBOARD_RESTRICTED, 'NotAllowedError'));
  const clipboard = Object.freeze({
    async writeText(text: unknown): Promise<void> {
      if (typeof text !== 'string' || text.length === 0 || text.length > CLIPBOARD_LIMIT || utf8Length(text) > CLIPBOARD_LIMIT) {
        throw new TypeError(CLIPBOARD_TEXT_INVALID);
      }
      await host.send({ command: 'host_invoke', direction: 'invoke', channel: 'desktop:clipboard-write-text', args: [text] });
    },
    write: restricted,
    read: restricted,
    readText: restricted,
  });
  const property = { value: clipboard, enumerable: true, configurable: false, writable: false };
  Object.defineProperty(Object.getPrototypeOf(win.navigator), 'clipboard', property);
  Object.defineProperty(win.navigator, 'clipboard', property);
}
