// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { createShim } from '../src/bridge/shim';
import { installClipboardWriter } from '../src/features/clipboard-writer';
import { createPlotweaveImageDrop, createProjectFolderDrop } from '../src/features/drops';
import { confirmQuit, installQuitGuard } from '../src/features/quit-guard';
import { createSourceComments } from '../src/features/source-comments';
import { INLINE_LIMIT, intakeLength, invokeRequest } from '../src/transport';
import { fakeWindow, hostEvent, RECEIPT, recordOf, stepOf, uploadService, type Responder } from './support/fake-host';

async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

const quitWindow = (respond?: Responder) => fakeWindow(respond);

describe('the quit guard', () => {
  it('without a transport installs nothing and never subscribes', async () => {
    await expect(installQuitGuard({ addEventListener() {}, removeEventListener() {}, dispatchEvent: () => true, CustomEvent })).resolves.toBeUndefined();
  });

  it('subscribes, and a subscription failure fails the install', async () => {
    const win = quitWindow();
    await installQuitGuard(win);
    expect(win.posted).toEqual([{ command: 'host_subscribe', channel: 'shell-quit:requested' }]);
    await expect(installQuitGuard(quitWindow(() => Promise.reject('no')))).rejects.toThrow('no');
  });

  it('answers yes when no editor holds the quit, after asking twice around the navigation guard', async () => {
    const win = quitWindow();
    const seen: string[] = [];
    for (const name of ['desktop-before-quit', 'desktop-before-navigate', 'desktop-navigation-committed']) win.addEventListener(name, () => seen.push(name));
    await installQuitGuard(win);
    hostEvent(win, 'shell-quit:requested', [7]);
    await flush();
    expect(seen).toEqual(['desktop-before-quit', 'desktop-before-navigate', 'desktop-navigation-committed', 'desktop-before-quit']);
    expect(win.posted[1]).toEqual({ command: 'host_invoke', direction: 'send', channel: 'shell-quit:decision', args: [{ ticket: 7, proceed: true }] });
  });

  it('an editor holding the quit answers no through detail.cancel', async () => {
    const win = quitWindow();
    let cancel: (() => void) | undefined;
    win.addEventListener('desktop-before-quit', (event) => {
      event.preventDefault();
      cancel = (event as CustomEvent).detail.cancel;
    });
    await installQuitGuard(win);
    hostEvent(win, 'shell-quit:requested', [3]);
    expect(win.posted).toHaveLength(1);
    cancel!();
    expect(win.posted[1]!.args).toEqual([{ ticket: 3, proceed: false }]);
  });

  it('an editor holding the navigation decides when the quit goes ahead', () => {
    const win = quitWindow();
    let commit: (() => void) | undefined;
    win.addEventListener('desktop-before-navigate', (event) => {
      event.preventDefault();
      commit = (event as CustomEvent).detail;
    });
    const proceed = vi.fn();
    confirmQuit(win, proceed, vi.fn());
    expect(proceed).not.toHaveBeenCalled();
    commit!();
    expect(proceed).toHaveBeenCalledTimes(1);
  });

  it.each([[0], [-1], [1.5], [4_294_967_296], ['1'], [null]])('ignores the ticket %j', async (ticket) => {
    const win = quitWindow();
    await installQuitGuard(win);
    hostEvent(win, 'shell-quit:requested', [ticket]);
    expect(win.posted).toHaveLength(1);
  });

  it.each([[[]], [[1, 2]], ['1']])('ignores the arguments %j', async (args) => {
    const win = quitWindow();
    await installQuitGuard(win);
    hostEvent(win, 'shell-quit:requested', args);
    expect(win.posted).toHaveLength(1);
  });

  it('takes the largest ticket', async () => {
    const win = quitWindow();
    await installQuitGuard(win);
    hostEvent(win, 'shell-quit:requested', [4_294_967_295]);
    expect(win.posted[1]!.args).toEqual([{ ticket: 4_294_967_295, proceed: true }]);
  });
});

describe('the clipboard writer', () => {
  function clipboardWindow(respond?: Responder) {
    const win = fakeWindow(respond);
    const proto = {};
    const navigator = Object.create(proto);
    Object.assign(win, { navigator });
    installClipboardWriter(win as never);
    return { win, clipboard: navigator.clipboard as Clipboard, navigator, proto };
  }

  it('throws without a transport', () => {
    expect(() => installClipboardWriter({ addEventListener() {}, removeEventListener() {}, navigator } as never)).toThrow(
      'The Desktop clipboard connection is unavailable.',
    );
  });

  it('writes text of exactly 131,072 bytes through the native road', async () => {
    const { win, clipboard } = clipboardWindow();
    const text = 'é'.repeat(65_536);
    await clipboard.writeText(text);
    expect(win.posted).toEqual([{ command: 'host_invoke', direction: 'invoke', channel: 'desktop:clipboard-write-text', args: [text] }]);
  });

  it.each([
    ['131,073 bytes', 'a'.repeat(131_073)],
    ['131,072 characters of 2 bytes', 'é'.repeat(65_537)],
    ['the empty text', ''],
    ['a number', 5],
  ])('refuses %s before anything is sent', async (_name, text) => {
    const { win, clipboard } = clipboardWindow();
    await expect(clipboard.writeText(text as string)).rejects.toThrow(new TypeError('Choose nonempty text of up to 128 KiB to copy.'));
    expect(win.posted).toHaveLength(0);
  });

  it('rejects with the native sentence', async () => {
    const { clipboard } = clipboardWindow(() => Promise.reject('The clipboard did not accept the text. Select it and copy it manually.'));
    await expect(clipboard.writeText('a')).rejects.toThrow('The clipboard did not accept the text. Select it and copy it manually.');
  });

  it.each(['readText', 'read', 'write'] as const)('%s is not allowed', async (method) => {
    const { clipboard } = clipboardWindow();
    await expect((clipboard[method] as () => Promise<unknown>)()).rejects.toMatchObject({ name: 'NotAllowedError', message: 'Desktop clipboard access is restricted.' });
  });

  it('cannot be replaced', () => {
    const { navigator, proto, clipboard } = clipboardWindow();
    expect(() => {
      'use strict';
      navigator.clipboard = {};
    }).toThrow(TypeError);
    expect(navigator.clipboard).toBe(clipboard);
    expect(Object.getOwnPropertyDescriptor(proto, 'clipboard')).toMatchObject({ configurable: false, writable: false, enumerable: true });
  });
});

describe('Local notes', () => {
  const notes = (respond: Responder) => {
    const win = fakeWindow(respond);
    return { win, api: createSourceComments(createShim(win)) };
  };
  function saveOfIntakeLength(length: number): string {
    const base = intakeLength(invokeRequest('invoke', 'source-comments:request', [{ kind: 'save', sessionId: 's', comments: '', expectedRevision: 'r' }]));
    return 'c'.repeat(length - base);
  }

  it('a save the intake measures at the inline limit is invoked as it is', async () => {
    const { win, api } = notes(uploadService().responder);
    await api.save('s', saveOfIntakeLength(INLINE_LIMIT), 'r');
    expect(win.posted).toHaveLength(1);
    expect(win.posted[0]!.args).toEqual([{ kind: 'save', sessionId: 's', comments: expect.any(String), expectedRevision: 'r' }]);
  });

  it('one byte more goes as a transfer followed by a cancel, even after a successful finish', async () => {
    const { win, api } = notes(uploadService().responder);
    await expect(api.save('s', saveOfIntakeLength(INLINE_LIMIT + 1), 'r')).resolves.toEqual({ ok: true, value: 'saved' });
    expect(win.posted.map((request) => stepOf(recordOf(request)))).toEqual(['begin', 'append', 'append', 'finish', 'cancel']);
    expect(win.posted[4]!.args).toEqual([{ sessionId: 's', kind: 'cancel', id: RECEIPT }]);
  });

  it('a request of 528,385 bytes is refused without posting', async () => {
    const { win, api } = notes(uploadService().responder);
    const empty = JSON.stringify({ kind: 'keep', sessionId: 's', draft: '', label: 'l' }).length;
    await expect(api.keep('s', 'd'.repeat(528_385 - empty), 'l')).resolves.toEqual({
      ok: false,
      error: 'Private Local notes exceed their storage limit. Keep your text and shorten this note.',
    });
    expect(win.posted).toHaveLength(0);
  });

  it('a receipt of another form throws the Local notes receipt error', async () => {
    const { api } = notes(uploadService({ overrides: { 0: { ok: true, value: { id: 'x' } } } }).responder);
    await expect(api.save('s', 'c'.repeat(300_000), 'r')).rejects.toThrow('The Desktop host returned an invalid Local notes receipt.');
  });

  it('writes reach the native side one at a time in call order; reads do not wait', async () => {
    const pending: (() => void)[] = [];
    const { win, api } = notes((request) => {
      const kind = (request.args as { kind: string }[])[0]!.kind;
      if (kind === 'load') return 'loaded';
      return new Promise((resolve) => pending.push(() => resolve({ ok: true, value: kind })));
    });
    const first = api.save('s', 'a', 'r1');
    const second = api.protect('s', 'b', 'stamp');
    await flush();
    expect(win.posted.map((r) => (r.args as { kind: string }[])[0]!.kind)).toEqual(['save']);
    await expect(api.load('s')).resolves.toBe('loaded');
    pending.shift()!();
    await expect(first).resolves.toEqual({ ok: true, value: 'save' });
    await flush();
    expect(win.posted.map((r) => (r.args as { kind: string }[])[0]!.kind)).toEqual(['save', 'load', 'protect']);
    pending.shift()!();
    await expect(second).resolves.toEqual({ ok: true, value: 'protect' });
  });

  it('a failed write does not stop the next one', async () => {
    const { api } = notes((request, index) => (index === 0 ? Promise.reject(new Error('gone')) : { ok: true, value: (request.args as { kind: string }[])[0]!.kind }));
    const first = api.save('s', 'a', 'r');
    const second = api.keep('s', 'b', 'l');
    await expect(first).rejects.toThrow('gone');
    await expect(second).resolves.toEqual({ ok: true, value: 'keep' });
  });
});

describe('drops', () => {
  const token = '0123456789abcdef0123456789abcdef';
  const ID = 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee';

  it('a folder drop listener hears only single drop records', () => {
    const win = fakeWindow();
    const api = createProjectFolderDrop(createShim(win));
    const listener = vi.fn();
    api.onDrop(listener);
    hostEvent(win, 'desktop:project-folder-drop', [{ x: 1, y: 2, token }]);
    hostEvent(win, 'desktop:project-folder-drop', [{ x: 1, y: 2, token }, 'second']);
    hostEvent(win, 'desktop:project-folder-drop', [{ x: 1.5, y: 2, token }]);
    expect(listener.mock.calls).toEqual([[{ x: 1, y: 2, token }]]);
    expect(() => api.onDrop('x')).toThrow('A project folder drop listener is required.');
  });

  it('opening a dropped folder checks the token and the answer', async () => {
    const win = fakeWindow((request) => ((request.args as string[])[0] === token ? { path: '/p' } : null));
    const api = createProjectFolderDrop(createShim(win));
    await expect(api.openProject('XYZ')).rejects.toThrow('Drop a folder from your file manager.');
    expect(win.posted).toHaveLength(0);
    await expect(api.openProject(token)).resolves.toEqual({ path: '/p' });
    await expect(api.creationLocation('f'.repeat(32))).rejects.toThrow('Choose an accessible folder.');
    expect(win.posted.map((request) => request.channel)).toEqual(['projects:drop-candidate', 'desktop:drop-project-location']);
  });

  it('a dropped image is read in chunks into a file', async () => {
    const bytes = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);
    const win = fakeWindow((request) => {
      const step = (request.args as { kind: string }[])[0]!;
      if (step.kind === 'begin') return { name: 'hero.png', mime: 'image/png', receipt: { id: ID, size: bytes.length } };
      return { base64: Buffer.from(bytes).toString('base64') };
    });
    const file = await createPlotweaveImageDrop(createShim(win)).read(token);
    expect(file.name).toBe('hero.png');
    expect(file.type).toBe('image/png');
    const read = await new Promise<ArrayBuffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.readAsArrayBuffer(file);
    });
    expect(new Uint8Array(read)).toEqual(bytes);
    expect(win.posted.map((r) => r.args)).toEqual([[{ kind: 'begin', token }], [{ kind: 'read', id: ID, offset: 0 }]]);
  });

  it('a malformed token fails before any request', async () => {
    const win = fakeWindow();
    await expect(createPlotweaveImageDrop(createShim(win)).read('ABC')).rejects.toThrow('Drop one PNG, JPEG or WebP image under 10 MB.');
    expect(win.posted).toHaveLength(0);
  });

  it.each([
    ['a GIF', { name: 'a.gif', mime: 'image/gif', receipt: { id: ID, size: 4 } }],
    ['10,000,001 bytes', { name: 'a.png', mime: 'image/png', receipt: { id: ID, size: 10_000_001 } }],
    ['no bytes', { name: 'a.png', mime: 'image/png', receipt: { id: ID, size: 0 } }],
    ['an answer with another member', { name: 'a.png', mime: 'image/png', receipt: { id: ID, size: 4 }, path: '/x' }],
    ['a receipt with another member', { name: 'a.png', mime: 'image/png', receipt: { id: ID, size: 4, path: '/x' } }],
    ['a short receipt id', { name: 'a.png', mime: 'image/png', receipt: { id: ID.slice(1), size: 4 } }],
    ['an empty name', { name: '', mime: 'image/png', receipt: { id: ID, size: 4 } }],
    ['a name with a slash', { name: 'a/b.png', mime: 'image/png', receipt: { id: ID, size: 4 } }],
    ['a name with a backslash', { name: 'a\\b.png', mime: 'image/png', receipt: { id: ID, size: 4 } }],
    ['a name with a control character', { name: 'a\u007f.png', mime: 'image/png', receipt: { id: ID, size: 4 } }],
    ['a name of 321 code units', { name: 'a'.repeat(321), mime: 'image/png', receipt: { id: ID, size: 4 } }],
  ])('an image drop answered with %s is refused and its receipt cancelled', async (_name, begun) => {
    const win = fakeWindow(() => begun);
    await expect(createPlotweaveImageDrop(createShim(win)).read(token)).rejects.toThrow('Drop the original image on the frame again.');
    expect(win.posted.at(-1)!.args).toEqual([{ kind: 'cancel', id: begun.receipt.id }]);
  });

  it('a name of 320 code units is taken', async () => {
    const win = fakeWindow((request) =>
      (request.args as { kind: string }[])[0]!.kind === 'begin'
        ? { name: 'é'.repeat(320), mime: 'image/webp', receipt: { id: ID, size: 3 } }
        : { base64: 'AAAA' },
    );
    await expect(createPlotweaveImageDrop(createShim(win)).read(token)).resolves.toMatchObject({ name: 'é'.repeat(320), type: 'image/webp' });
  });

  it.each([
    ['without its one member', { data: 'AAAA' }, 'The Desktop image drop was incomplete.'],
    ['with a number', { base64: 4 }, 'The Desktop host returned an invalid file chunk.'],
    ['of the wrong length', { base64: 'AAAAAAAA' }, 'The Desktop host returned an invalid file chunk.'],
    ['that decodes short', { base64: 'AA==' }, 'The Desktop host returned an incomplete file chunk.'],
  ])('a chunk %s fails the read and cancels it', async (_name, chunk, message) => {
    const win = fakeWindow((request) =>
      (request.args as { kind: string }[])[0]!.kind === 'begin' ? { name: 'a.png', mime: 'image/png', receipt: { id: ID, size: 3 } } : chunk,
    );
    await expect(createPlotweaveImageDrop(createShim(win)).read(token)).rejects.toThrow(message);
    expect(win.posted.at(-1)!.args).toEqual([{ kind: 'cancel', id: ID }]);
  });
});

