import { describe, expect, it } from 'vitest';
import { connectHost, INLINE_LIMIT, intakeLength, invokeRequest } from '../src/transport';
import { base64UrlBytes, bytesFilled, fakeWindow, RECEIPT, recordOf, stepOf, uploadService } from './support/fake-host';

const MiB = 1_048_576;

function boardArgs(text: string): unknown[] {
  return ['board-1', { text }, 'rev-1', 'session-1'];
}

/** A board save whose whole request measures `length` bytes at the intake. */
function boardSaveOfIntakeLength(length: number, fill = 'a'): unknown[] {
  const base = intakeLength(invokeRequest('invoke', 'boards:save', boardArgs('')));
  const per = fill === '/' ? 2 : 1;
  return boardArgs(fill.repeat((length - base) / per));
}

function steps(win: ReturnType<typeof fakeWindow>): (string | undefined)[] {
  return win.posted.map((request) => stepOf(recordOf(request)) ?? 'inline');
}

describe('board saves', () => {
  it('a request the intake measures at the inline limit goes inline', async () => {
    const service = uploadService();
    const win = fakeWindow(service.responder);
    const args = boardSaveOfIntakeLength(INLINE_LIMIT);
    await expect(connectHost(win).invoke('invoke', 'boards:save', args)).resolves.toEqual({ ok: true, value: 'inline' });
    expect(win.posted).toEqual([invokeRequest('invoke', 'boards:save', args)]);
  });

  it('one byte more goes as a transfer of the document', async () => {
    const service = uploadService();
    const win = fakeWindow(service.responder);
    const args = boardSaveOfIntakeLength(INLINE_LIMIT + 1);
    await expect(connectHost(win).invoke('invoke', 'boards:save', args)).resolves.toEqual({ ok: true, value: 'saved' });
    expect(steps(win)).toEqual(['begin', 'append', 'append', 'finish']);
    const json = JSON.stringify(args[1]);
    expect(new TextDecoder().decode(service.received())).toBe(json);
    expect(win.posted[0]!.args).toEqual(['board-1', { kind: 'begin', size: json.length }, 'rev-1', 'session-1']);
    expect(win.posted[3]!.args).toEqual(['board-1', { kind: 'finish', id: RECEIPT }, 'rev-1', 'session-1']);
  });

  it('a document of slashes goes as a transfer although its plain JSON is far below the limit', async () => {
    const win = fakeWindow(uploadService().responder);
    const args = boardSaveOfIntakeLength(INLINE_LIMIT + 2, '/');
    expect(JSON.stringify(args).length).toBeLessThan(INLINE_LIMIT / 2 + 100);
    await connectHost(win).invoke('invoke', 'boards:save', args);
    expect(steps(win)[0]).toBe('begin');
  });

  it('a document of 258,049 bytes travels in chunks of 180,224 and 77,825 bytes', async () => {
    const service = uploadService();
    const win = fakeWindow(service.responder);
    const text = 'x'.repeat(258_049 - JSON.stringify({ text: '' }).length);
    await connectHost(win).invoke('invoke', 'boards:save', boardArgs(text));
    const appends = win.posted.map(recordOf).filter((record) => record?.kind === 'append');
    expect(appends.map((record) => base64UrlBytes(record!.base64url).length)).toEqual([180_224, 77_825]);
    expect(appends.map((record) => record!.offset)).toEqual([0, 180_224]);
    expect(appends[0]!.base64url).not.toMatch(/[+/=]/);
  });

  it.each([
    ['three arguments', ['board-1', {}, 'rev-1'], 'Open this Plotweave before saving.'],
    ['a board id that is not an identifier', ['-board', {}, 'r', 's'], 'Open this Plotweave before saving.'],
    ['a session id that is not an identifier', ['b', {}, 'r', 'a b'], 'Open this Plotweave before saving.'],
    ['no document', ['b', undefined, 'r', 's'], 'Open this Plotweave before saving.'],
    [
      'a document over 6,000,000 bytes',
      ['b', { text: 'é'.repeat(3_000_000) }, 'r', 's'],
      'This Plotweave save exceeds the supported size. Preserve the draft and reduce its contents.',
    ],
  ])('%s is answered without a request', async (_name, args, message) => {
    const win = fakeWindow(uploadService().responder);
    await expect(connectHost(win).invoke('invoke', 'boards:save', args)).resolves.toEqual({ ok: false, error: { code: 'invalid', message } });
    expect(win.posted).toHaveLength(0);
  });

  it('the project board save takes the same steps without a board id', async () => {
    const service = uploadService();
    const win = fakeWindow(service.responder);
    await connectHost(win).invoke('invoke', 'plotweave:save', [{ text: 'y'.repeat(300_000) }, 'rev-1', 'session-1']);
    expect(win.posted[0]!.args).toEqual([{ kind: 'begin', size: 300_011 }, 'rev-1', 'session-1']);
  });
});

describe('the upload protocol', () => {
  const big = boardArgs('z'.repeat(400_000));

  it('a begin reply that fails is the result and nothing is cancelled', async () => {
    const failed = { ok: false, error: 'busy' };
    const win = fakeWindow(uploadService({ overrides: { 0: failed } }).responder);
    await expect(connectHost(win).invoke('invoke', 'boards:save', big)).resolves.toEqual(failed);
    expect(steps(win)).toEqual(['begin']);
  });

  it.each([
    ['a second member beside id', { ok: true, value: { id: RECEIPT, extra: 1 } }],
    ['an id that is not a version 4 UUID', { ok: true, value: { id: RECEIPT.replace('-4b7a', '-1b7a') } }],
    ['an upper-case id', { ok: true, value: { id: RECEIPT.toUpperCase() } }],
    ['no value', { ok: true }],
  ])('a begin value with %s throws the receipt error and posts no cancel', async (_name, reply) => {
    const win = fakeWindow(uploadService({ overrides: { 0: reply } }).responder);
    await expect(connectHost(win).invoke('invoke', 'boards:save', big)).rejects.toThrow('This Plotweave transfer receipt is invalid.');
    expect(steps(win)).toEqual(['begin']);
  });

  it('a failed append ends the transfer, posts a cancel and is the result', async () => {
    const failed = { ok: false, error: 'disk full' };
    const win = fakeWindow(uploadService({ overrides: { 1: failed } }).responder);
    await expect(connectHost(win).invoke('invoke', 'boards:save', big)).resolves.toEqual(failed);
    expect(steps(win)).toEqual(['begin', 'append', 'cancel']);
    expect(recordOf(win.posted[2]!)).toEqual({ kind: 'cancel', id: RECEIPT });
  });

  it('a refused post during the transfer posts a cancel and the error stands', async () => {
    const win = fakeWindow(uploadService({ overrides: { 2: new Error('gone'), 4: new Error('cancel failed too') } }).responder);
    await expect(connectHost(win).invoke('invoke', 'boards:save', big)).rejects.toThrow('gone');
    expect(steps(win)).toEqual(['begin', 'append', 'append', 'cancel']);
  });

  it('a finish that fails is the result, followed by a cancel', async () => {
    const failed = { ok: false, error: { code: 'stale', message: 'Reload.' } };
    const win = fakeWindow(uploadService({ finish: failed }).responder);
    await expect(connectHost(win).invoke('invoke', 'boards:save', big)).resolves.toEqual(failed);
    expect(steps(win)).toEqual(['begin', 'append', 'append', 'append', 'finish', 'cancel']);
  });

  it('a successful finish posts no cancel', async () => {
    const win = fakeWindow(uploadService().responder);
    await connectHost(win).invoke('invoke', 'boards:save', big);
    expect(steps(win)).toEqual(['begin', 'append', 'append', 'append', 'finish']);
  });

  it('two transfers run side by side, each under its own receipt', async () => {
    const ids = ['0f8e6a52-3c1d-4b7a-9e2f-000000000001', '0f8e6a52-3c1d-4b7a-9e2f-000000000002'];
    let next = 0;
    const service = uploadService();
    const win = fakeWindow((request, index) => {
      const record = recordOf(request);
      if (record?.kind === 'begin') return { ok: true, value: { id: ids[next++] } };
      return service.responder(request, index);
    });
    const connection = connectHost(win);
    await Promise.all([connection.invoke('invoke', 'boards:save', big), connection.invoke('invoke', 'plotweave:save', big.slice(1))]);
    const finishes = win.posted.map(recordOf).filter((record) => record?.kind === 'finish');
    expect(finishes.map((record) => record!.id).sort()).toEqual(ids);
  });
});

describe('originals', () => {
  // A valid image record for a 1-byte "original" is not possible, so the record is checked on its own.
  const record = {
    sha256: 'a'.repeat(64),
    type: 'image/png',
    byteLength: 8 * MiB,
    width: 10,
    height: 20,
    encodedWidth: 10,
    encodedHeight: 20,
    orientation: 1,
  };

  it('an original of exactly 8 MiB is always sent in 47 chunks, the record in place of the bytes', async () => {
    const bytes = bytesFilled(8 * MiB);
    const service = uploadService();
    const win = fakeWindow(service.responder);
    await expect(connectHost(win).invoke('invoke', 'boards:original-put', ['b', 's', record, bytes])).resolves.toEqual({ ok: true, value: 'saved' });
    expect(steps(win).filter((step) => step === 'append')).toHaveLength(47);
    expect(win.posted[0]!.args).toEqual(['b', 's', record, { kind: 'begin', size: 8 * MiB }]);
    expect(Buffer.compare(service.received(), bytes)).toBe(0);
  }, 30_000); // 8 MiB through the whole road takes a few seconds on a loaded machine

  it('takes the record wrapped as {original, preview: true}', async () => {
    const small = { ...record, byteLength: 3 };
    const win = fakeWindow(uploadService().responder);
    await connectHost(win).invoke('invoke', 'plotweave:original-put', ['s', { original: small, preview: true }, new Uint8Array(3)]);
    expect(steps(win)).toEqual(['begin', 'append', 'finish']);
  });

  it.each([
    ['a byte length that differs from the record', ['b', 's', record, new Uint8Array(5)]],
    ['no bytes', ['b', 's', { ...record, byteLength: 1 }, new Uint8Array(0)]],
    ['bytes that are not a buffer', ['b', 's', { ...record, byteLength: 1 }, [1]]],
    ['a preview wrapper with preview false', ['b', 's', { original: { ...record, byteLength: 1 }, preview: false }, new Uint8Array(1)]],
    ['a record with a ninth member', ['b', 's', { ...record, byteLength: 1, extra: 1 }, new Uint8Array(1)]],
    ['a session id that is not an identifier', ['b', '', { ...record, byteLength: 1 }, new Uint8Array(1)]],
  ])('%s is refused without a request', async (_name, args) => {
    const win = fakeWindow(uploadService().responder);
    await expect(connectHost(win).invoke('invoke', 'boards:original-put', args)).resolves.toEqual({
      ok: false,
      error: { code: 'invalid', message: 'Open this Plotweave and choose a PNG, JPEG or WebP original up to 8 MiB.' },
    });
    expect(win.posted).toHaveLength(0);
  });
});

describe('flows', () => {
  function flow(length: number): Record<string, unknown> {
    const empty = { sessionId: 'flow-1', revision: 3, graph: '' };
    return { ...empty, graph: 'g'.repeat(length - JSON.stringify(empty).length) };
  }

  it('a layout of 528,385 bytes is refused without any request', async () => {
    const win = fakeWindow(uploadService().responder);
    await expect(connectHost(win).invoke('invoke', 'desktop:flows:save', [flow(528_385)])).resolves.toEqual({
      ok: false,
      error: 'Use fewer nodes or shorter notes (512 KiB maximum).',
    });
    expect(win.posted).toHaveLength(0);
  });

  it('a layout of 528,384 bytes is uploaded with the session id in front of every record', async () => {
    const service = uploadService();
    const win = fakeWindow(service.responder);
    await connectHost(win).invoke('invoke', 'desktop:flows:stash', [flow(528_384)]);
    expect(win.posted.map((request) => request.args)).toEqual([
      [{ sessionId: 'flow-1', kind: 'begin', size: 528_384 }],
      ...[0, 180_224, 360_448].map((offset) => [{ sessionId: 'flow-1', kind: 'append', id: RECEIPT, offset, base64url: expect.any(String) }]),
      [{ sessionId: 'flow-1', kind: 'finish', id: RECEIPT }],
    ]);
  });

  it('slashes do not count twice on the flow channels, whose intake does not escape them', async () => {
    const empty = { sessionId: 'flow-1', revision: 3, graph: '' };
    const base = intakeLength(invokeRequest('invoke', 'desktop:flows:save', [empty]));
    const win = fakeWindow(uploadService().responder);
    await connectHost(win).invoke('invoke', 'desktop:flows:save', [{ ...empty, graph: '/'.repeat(INLINE_LIMIT - base) }]);
    expect(steps(win)).toEqual(['inline']);
  });

  it.each([
    ['a missing member', [{ sessionId: 'f', revision: 1 }], 'Send the complete current Flow layout.'],
    ['an extra member', [{ sessionId: 'f', revision: 1, graph: {}, more: 1 }], 'Send the complete current Flow layout.'],
    ['a session id that is not an identifier', [{ sessionId: '', revision: 1, graph: {} }], 'Open the current Flow and retry.'],
  ])('a save with %s is refused', async (_name, args, error) => {
    const win = fakeWindow();
    await expect(connectHost(win).invoke('invoke', 'desktop:flows:save', args)).resolves.toEqual({ ok: false, error });
    expect(win.posted).toHaveLength(0);
  });

  it.each([
    ['an empty image', { sessionId: 'f', bytes: new Uint8Array(0) }, 'Choose a PNG, JPEG or WebP image up to 8 MiB.'],
    ['an image over 8 MiB', { sessionId: 'f', bytes: new Uint8Array(8 * MiB + 1) }, 'Choose a PNG, JPEG or WebP image up to 8 MiB.'],
    ['a missing session', { bytes: new Uint8Array(1) }, 'Open the current Flow and retry.'],
  ])('a flow image with %s is refused', async (_name, arg, error) => {
    const win = fakeWindow();
    await expect(connectHost(win).invoke('invoke', 'desktop:flows:image', [arg])).resolves.toEqual({ ok: false, error });
    expect(win.posted).toHaveLength(0);
  });

  it('a receipt of the wrong form throws the flow receipt error', async () => {
    const win = fakeWindow(uploadService({ overrides: { 0: { ok: true, value: { id: 'nope' } } } }).responder);
    await expect(connectHost(win).invoke('invoke', 'desktop:flows:image', [{ sessionId: 'f', bytes: new Uint8Array(4) }])).rejects.toThrow(
      'The Desktop host returned an invalid Flow transfer receipt.',
    );
  });
});

describe('native Play and native project packets', () => {
  const play = { id: '0123456789abcdef0123456789abcdef0123', boardId: null, sessionId: 's', pageId: 'p' };

  it('a small packet goes inline and resolves with the reply', async () => {
    const win = fakeWindow(() => ({ ok: true, value: 'shown' }));
    await expect(connectHost(win).invoke('invoke', 'native-play:start', [play])).resolves.toEqual({ ok: true, value: 'shown' });
    expect(win.posted[0]!.args).toEqual([play]);
  });

  it('a large packet is wrapped in transfer records and resolves with nothing', async () => {
    const packet = { ...play, html: 'h'.repeat(300_000) };
    const size = JSON.stringify(packet).length;
    const win = fakeWindow(uploadService().responder);
    await expect(connectHost(win).invoke('invoke', 'native-play:update', [packet])).resolves.toBeUndefined();
    expect(win.posted[0]!.args).toEqual([
      { kind: 'transfer', target: { id: play.id, boardId: null, sessionId: 's', pageId: 'p', byteLength: size }, packet: { kind: 'begin', size } },
    ]);
  });

  it('a large project packet resolves with the finish value', async () => {
    const packet = { name: 'Site', boardId: 'b', sessionId: 's', pages: 'p'.repeat(300_000) };
    const win = fakeWindow(uploadService({ finish: { ok: true, value: { pages: 3 } } }).responder);
    await expect(connectHost(win).invoke('invoke', 'native-project:create', [packet])).resolves.toEqual({ pages: 3 });
  });

  it.each([
    ['native-play:start', { ok: false, error: { message: 'Play is closed.' } }, 'Play is closed.'],
    ['native-play:start', { ok: false, error: 'text' }, 'Retry the Plotweave Play transfer.'],
    ['native-project:populate', { ok: false }, 'Retry sending the Plotweave to create its pages.'],
  ])('%s: a failed finish throws %s', async (channel, finish, message) => {
    const packet =
      channel === 'native-play:start' ? { ...play, html: 'h'.repeat(300_000) } : { name: 'n', boardId: null, sessionId: 's', x: 'x'.repeat(300_000) };
    const win = fakeWindow(uploadService({ finish }).responder);
    await expect(connectHost(win).invoke('invoke', channel, [packet])).rejects.toThrow(message);
    expect(steps(win).at(-1)).toBe('cancel');
  });

  it.each([
    ['an id of 35 characters', { ...play, id: play.id.slice(1) }],
    ['an empty session id', { ...play, sessionId: '' }],
    ['a page id of 1,501 characters', { ...play, pageId: 'p'.repeat(1_501) }],
    ['a board id of 129 characters', { ...play, boardId: 'b'.repeat(129) }],
  ])('a Play packet with %s throws before posting', async (_name, packet) => {
    const win = fakeWindow();
    await expect(connectHost(win).invoke('invoke', 'native-play:start', [packet])).rejects.toThrow('Open this Plotweave before playing it.');
    expect(win.posted).toHaveLength(0);
  });
});

describe('other uploads', () => {
  it('a composition image is uploaded with its target; the receipt is 32 hexadecimal digits', async () => {
    const receipt = 'ab'.repeat(16);
    const win = fakeWindow(uploadService({ receipt }).responder);
    const arg = { bytes: new Uint8Array(10), sessionId: 's', revision: 'r', pageId: '/index', nodeId: 'n', replace: true };
    await connectHost(win).invoke('invoke', 'composition:prepare-image', [arg]);
    expect(win.posted[0]!.args).toEqual([{ kind: 'begin', target: { sessionId: 's', revision: 'r', pageId: '/index', nodeId: 'n', replace: true }, size: 10 }]);
    expect(win.posted[1]!.args).toEqual([{ kind: 'append', id: receipt, offset: 0, base64url: 'AAAAAAAAAAAAAA' }]);
  });

  it('a composition image refuses a UUID receipt', async () => {
    const win = fakeWindow(uploadService().responder);
    const arg = { bytes: new Uint8Array(1), sessionId: 's', revision: 'r', pageId: 'p', nodeId: 'n' };
    await expect(connectHost(win).invoke('invoke', 'composition:prepare-image', [arg])).rejects.toThrow('The Desktop image upload receipt is invalid.');
  });

  it.each([
    ['replace given as false', { replace: false }],
    ['a NUL in the node id', { nodeId: 'a\0' }],
    ['a revision of 129 bytes', { revision: 'r'.repeat(129) }],
    ['an extra member', { more: 1 }],
  ])('a composition image with %s is refused', async (_name, change) => {
    const win = fakeWindow();
    const arg = { bytes: new Uint8Array(1), sessionId: 's', revision: 'r', pageId: 'p', nodeId: 'n', ...change };
    await expect(connectHost(win).invoke('invoke', 'composition:prepare-image', [arg])).resolves.toEqual({
      ok: false,
      error: 'Choose a current image and an original no larger than 8 MiB.',
    });
    expect(win.posted).toHaveLength(0);
  });

  it('a composition call without bytes is plain', async () => {
    const win = fakeWindow();
    await connectHost(win).invoke('invoke', 'composition:prepare-image', [{ sessionId: 's' }]);
    expect(win.posted[0]!.args).toEqual([{ sessionId: 's' }]);
  });

  it('brand files go as parts in file order, previews after their file, and end with a commit', async () => {
    const service = uploadService();
    const win = fakeWindow(service.responder);
    const files = [
      { asset: 'logo', bytes: bytesFilled(200_000, 1), preview: bytesFilled(5, 2) },
      { asset: 'font', bytes: bytesFilled(3, 3), preview: null },
    ];
    await connectHost(win).invoke('invoke', 'brands:upload', ['brand-1', files, 'x', 'y']);
    expect(win.posted[0]!.args).toEqual([
      'brand-1',
      { kind: 'begin', files: [{ asset: 'logo', size: 200_000, previewSize: 5 }, { asset: 'font', size: 3, previewSize: null }] },
      'x',
      'y',
    ]);
    const appends = win.posted.map(recordOf).filter((record) => record?.kind === 'append');
    expect(appends.map((record) => [record!.part, record!.offset])).toEqual([[0, 0], [0, 180_224], [1, 0], [2, 0]]);
    expect(Buffer.compare(service.received(0), files[0]!.bytes)).toBe(0);
    expect(steps(win).at(-1)).toBe('commit');
  });

  it.each([
    ['no files', []],
    ['21 files', Array.from({ length: 21 }, () => ({ asset: 'a', bytes: new Uint8Array(1), preview: null }))],
    ['a preview that is not a buffer', [{ asset: 'a', bytes: new Uint8Array(1), preview: 'x' }]],
    ['a file over 15 MiB', [{ asset: 'a', bytes: new Uint8Array(15 * MiB + 1), preview: null }]],
  ])('brand upload with %s is refused', async (_name, files) => {
    const win = fakeWindow();
    await expect(connectHost(win).invoke('invoke', 'brand:upload', [files, 'x', 'y'])).resolves.toEqual({
      ok: false,
      error: { code: 'invalid', message: 'Choose between 1 and 20 valid brand files up to 15 MiB each.' },
    });
    expect(win.posted).toHaveLength(0);
  });

  const brandFiles = [{ asset: 'logo', bytes: new Uint8Array(1), preview: null }];
  it.each([
    ['brand:upload', [[brandFiles], [brandFiles, 'x'], [brandFiles, 'x', 'y', 'z']]],
    ['brands:upload', [['brand-1', brandFiles], ['brand-1', brandFiles, 'x'], ['brand-1', brandFiles, 'x', 'y', 'z']]],
  ])('%s refuses any other number of arguments than its own', async (channel, argLists) => {
    const win = fakeWindow(uploadService().responder);
    for (const args of argLists as unknown[][]) {
      await expect(connectHost(win).invoke('invoke', channel as string, args)).resolves.toEqual({
        ok: false,
        error: { code: 'invalid', message: 'Choose between 1 and 20 valid brand files up to 15 MiB each.' },
      });
    }
    expect(win.posted).toHaveLength(0);
  });

  it('an agent attachment of 4 MiB + 1 byte is refused', async () => {
    const win = fakeWindow();
    const arg = { conversationId: 'c', name: 'a.txt', bytes: new Uint8Array(4 * MiB + 1) };
    await expect(connectHost(win).invoke('invoke', 'desktop:agent:attach', [arg])).resolves.toEqual({ ok: false, error: 'Choose a non-empty file up to 4 MB.' });
  });

  it('an agent attachment begins with its conversation and name', async () => {
    const win = fakeWindow(uploadService().responder);
    await connectHost(win).invoke('invoke', 'desktop:agent:attach', [{ conversationId: 'c', name: 'a.txt', bytes: new Uint8Array(2) }]);
    expect(win.posted[0]!.args).toEqual([{ kind: 'begin', conversationId: 'c', name: 'a.txt', size: 2 }]);
  });

  it('an Assets import is refused for a value that is not a buffer and for one over 8 MiB', async () => {
    const win = fakeWindow();
    const connection = connectHost(win);
    await expect(connection.invoke('invoke', 'asset-workspace:import', [{ bytes: 'png', sessionId: 's' }])).resolves.toEqual({
      ok: false,
      error: { code: 'invalid', message: 'Choose a supported Assets image.' },
    });
    await expect(connection.invoke('invoke', 'asset-workspace:import', [{ bytes: new Uint8Array(8 * MiB + 1), sessionId: 's' }])).resolves.toEqual({
      ok: false,
      error: { code: 'invalid', message: 'Choose a supported image no larger than 8 MiB.' },
    });
    expect(win.posted).toHaveLength(0);
  });

  it('an Assets layout over 4 MiB is refused; a large one is uploaded', async () => {
    const win = fakeWindow(uploadService().responder);
    const connection = connectHost(win);
    await expect(connection.invoke('invoke', 'asset-workspace:save', [{ sessionId: 's', layout: 'l'.repeat(4 * MiB) }])).resolves.toEqual({
      ok: false,
      error: { code: 'invalid', message: 'Keep a smaller Assets layout before saving.' },
    });
    await connection.invoke('invoke', 'asset-workspace:save', [{ sessionId: 's', layout: 'l'.repeat(300_000) }]);
    expect(win.posted[0]!.args).toEqual([{ sessionId: 's', kind: 'begin', size: 300_029 }]);
  });
});
