import { describe, expect, it } from 'vitest';
import { connectHost, DOWNLOAD_CHUNK, type HostRequest } from '../src/transport';
import { bytesFilled, fakeWindow, RECEIPT, recordOf, stepOf, uploadService } from './support/fake-host';

const ID = '0123abcd-0000-1111-2222-333344445555';

/** A service that hands out `bytes` for a download: `first` is the value of the first reply. */
function downloadService(bytes: Uint8Array, first: (receipt: { id: string; size: number }) => unknown) {
  return (request: HostRequest, index: number): unknown => {
    if (index === 0) return { ok: true, value: first({ id: ID, size: bytes.length }) };
    const args = request.args as unknown[];
    const read = args.find((arg) => arg !== null && typeof arg === 'object' && 'transfer' in arg) as { transfer: string; offset: number };
    const chunk = bytes.subarray(read.offset, read.offset + DOWNLOAD_CHUNK);
    return { ok: true, value: { base64: Buffer.from(chunk).toString('base64') } };
  };
}

describe('downloads', () => {
  it('exactly 3,145,728 bytes take one read', async () => {
    const bytes = bytesFilled(DOWNLOAD_CHUNK);
    const win = fakeWindow(downloadService(bytes, (receipt) => ({ receipt })));
    const result = (await connectHost(win).invoke('invoke', 'boards:original-read', ['b', 's'])) as { ok: true; value: { bytes: Uint8Array } };
    expect(win.posted.map((request) => request.args)).toEqual([
      ['b', 's'],
      ['b', 's', { transfer: ID, offset: 0 }],
    ]);
    expect(Buffer.compare(result.value.bytes, bytes)).toBe(0);
  });

  it('3,145,729 bytes take two reads, the second expecting one byte', async () => {
    const bytes = bytesFilled(DOWNLOAD_CHUNK + 1);
    let lastChunk = '';
    const service = downloadService(bytes, (receipt) => ({ receipt }));
    const win = fakeWindow((request, index) => {
      const reply = service(request, index) as { value: { base64?: string } };
      if (index === 2) lastChunk = reply.value.base64!;
      return reply;
    });
    const result = (await connectHost(win).invoke('invoke', 'plotweave:original-read', ['s'])) as { value: { bytes: Uint8Array } };
    expect(win.posted.map((request) => request.args)).toEqual([['s'], ['s', { transfer: ID, offset: 0 }], ['s', { transfer: ID, offset: DOWNLOAD_CHUNK }]]);
    expect(lastChunk).toHaveLength(4);
    expect(Buffer.compare(result.value.bytes, bytes)).toBe(0);
  });

  it.each([
    ['a chunk one character short', (text: string) => text.slice(1), 'The Desktop host returned an invalid file chunk.'],
    ['a chunk outside the alphabet', (text: string) => `*${text.slice(1)}`, 'The Desktop host returned an invalid file chunk.'],
    ['a chunk that decodes short', (text: string) => `${text.slice(0, -4)}    `, 'The Desktop host returned an incomplete file chunk.'],
  ])('%s is refused', async (_name, spoil, message) => {
    const bytes = bytesFilled(10);
    const service = downloadService(bytes, (receipt) => ({ receipt }));
    const win = fakeWindow((request, index) => {
      const reply = service(request, index) as { ok: true; value: { base64?: string } };
      return index === 1 ? { ok: true, value: { base64: spoil(reply.value.base64!) } } : reply;
    });
    await expect(connectHost(win).invoke('invoke', 'boards:original-read', ['b', 's'])).rejects.toThrow(message);
  });

  it.each([
    ['a second member beside the receipt', { receipt: { id: ID, size: 1 }, more: 1 }],
    ['a receipt over the 8 MiB limit', { receipt: { id: ID, size: 8_388_609 } }],
    ['a receipt of size 0', { receipt: { id: ID, size: 0 } }],
    ['a receipt id of 35 characters', { receipt: { id: ID.slice(1), size: 1 } }],
    ['a receipt with upper-case digits', { receipt: { id: ID.toUpperCase(), size: 1 } }],
  ])('an original read with %s throws the receipt error', async (_name, value) => {
    const win = fakeWindow(() => ({ ok: true, value }));
    await expect(connectHost(win).invoke('invoke', 'boards:original-read', ['b', 's'])).rejects.toThrow(
      'The Plotweave original returned an invalid read receipt.',
    );
  });

  it('a chunk value with a second member throws the member chunk error', async () => {
    const win = fakeWindow((_request, index) =>
      index === 0 ? { ok: true, value: { receipt: { id: ID, size: 3 } } } : { ok: true, value: { base64: 'AAAA', more: 1 } },
    );
    await expect(connectHost(win).invoke('invoke', 'boards:original-read', ['b', 's'])).rejects.toThrow(
      'The Plotweave original returned an invalid file chunk.',
    );
  });

  it('a first reply or read reply that fails is the result', async () => {
    const failed = { ok: false, error: 'gone' };
    const first = fakeWindow(() => failed);
    await expect(connectHost(first).invoke('invoke', 'boards:original-read', ['b', 's'])).resolves.toEqual(failed);
    const read = fakeWindow((_request, index) => (index === 0 ? { ok: true, value: { receipt: { id: ID, size: 3 } } } : failed));
    await expect(connectHost(read).invoke('invoke', 'boards:original-read', ['b', 's'])).resolves.toEqual(failed);
  });

  it('a brand asset is read with the read request in place of argument 2', async () => {
    const bytes = bytesFilled(5);
    const win = fakeWindow(downloadService(bytes, (receipt) => ({ mime: 'font/woff2', receipt })));
    const result = await connectHost(win).invoke('invoke', 'brands:read-asset', ['brand-1', 'session', 'asset-1']);
    expect(win.posted[1]!.args).toEqual(['brand-1', 'session', { transfer: ID, offset: 0 }]);
    expect(result).toEqual({ ok: true, value: { mime: 'font/woff2', bytes } });
  });

  it('a board brand asset resolves with the value itself and throws when unavailable', async () => {
    const bytes = bytesFilled(5);
    const win = fakeWindow(downloadService(bytes, (receipt) => ({ mime: 'image/png', receipt })));
    await expect(connectHost(win).invoke('invoke', 'board-brand:image', [1, 2, 3, 4, 5])).resolves.toEqual({ mime: 'image/png', bytes });
    expect(win.posted[1]!.args).toEqual([1, 2, 3, 4, 5, { transfer: ID, offset: 0 }]);
    const failing = fakeWindow(() => ({ ok: false, error: 'no' }));
    await expect(connectHost(failing).invoke('invoke', 'board-brand:font', [1, 2, 3, 4, 5])).rejects.toThrow(
      'The connected brand asset is unavailable. Reopen Brand assets.',
    );
  });

  it('an Assets read keeps the other members and reads with the session id', async () => {
    const bytes = bytesFilled(4);
    const win = fakeWindow(downloadService(bytes, (receipt) => ({ receipt, name: 'hero.png', width: 4 })));
    const result = await connectHost(win).invoke('invoke', 'asset-workspace:prepare-use', [{ sessionId: 'ws', asset: 'a' }]);
    expect(win.posted[1]!.args).toEqual([{ sessionId: 'ws', transfer: ID, offset: 0 }]);
    expect(result).toEqual({ ok: true, value: { name: 'hero.png', width: 4, bytes } });
  });

  describe('schematic resources', () => {
    const resources = { css: 'a{}', revision: 'r1', assets: { 'logo.svg': 'x' } };

    it('are read as UTF-8 JSON', async () => {
      const bytes = new TextEncoder().encode(JSON.stringify(resources));
      const win = fakeWindow(downloadService(bytes, (receipt) => ({ receipt })));
      await expect(connectHost(win).invoke('invoke', 'schematic:resources', [{ page: '/' }])).resolves.toEqual({ ok: true, value: resources });
      expect(win.posted[1]!.args).toEqual([{ transfer: ID, offset: 0 }]);
    });

    it('a value without a receipt is the answer as it is', async () => {
      const reply = { ok: true, value: { unchanged: true } };
      const win = fakeWindow(() => reply);
      await expect(connectHost(win).invoke('invoke', 'schematic:resources', [])).resolves.toEqual(reply);
    });

    it.each([
      ['invalid UTF-8', new Uint8Array([0x7b, 0xff, 0x7d])],
      ['JSON that is not an object', new TextEncoder().encode('[1]')],
      ['a revision that is not a text', new TextEncoder().encode(JSON.stringify({ ...resources, revision: 1 }))],
      ['assets that are not an object', new TextEncoder().encode(JSON.stringify({ ...resources, assets: null }))],
    ])('%s is refused', async (_name, bytes) => {
      const win = fakeWindow(downloadService(bytes, (receipt) => ({ receipt })));
      await expect(connectHost(win).invoke('invoke', 'schematic:resources', [])).rejects.toThrow('The Plotweave resource read returned invalid resources.');
    });

    it('a receipt beside other members is refused', async () => {
      const win = fakeWindow(() => ({ ok: true, value: { receipt: { id: ID, size: 2 }, css: '' } }));
      await expect(connectHost(win).invoke('invoke', 'schematic:resources', [])).rejects.toThrow('The Plotweave resource read returned an invalid receipt.');
    });
  });
});

describe('canvas generation', () => {
  const png = { mime: 'image/png', bytes: bytesFilled(1_000) };
  const image = Buffer.from(bytesFilled(7)).toString('base64');
  const generated = { ok: true, value: { file: { base64: image, size: 7, mime: 'image/webp' }, cost: 1 } };

  function steps(win: ReturnType<typeof fakeWindow>) {
    return win.posted.map((request) => stepOf(recordOf(request)) ?? 'plain');
  }

  it('references travel joined as one transfer and the generated image is decoded', async () => {
    const service = uploadService({ finish: generated });
    const win = fakeWindow(service.responder);
    const input = { requestId: 'req-1', prompt: 'a chair', references: [png, { mime: 'image/jpeg', bytes: bytesFilled(3) }] };
    const result = await connectHost(win).invoke('invoke', 'canvas:generate', ['section', input]);
    expect(result).toEqual({ ok: true, value: { file: { mime: 'image/webp', bytes: bytesFilled(7) }, cost: 1 } });
    expect(win.posted[0]!.args).toEqual([
      'section',
      { transfer: 'begin', requestId: 'req-1', references: [{ mime: 'image/png', size: 1_000 }, { mime: 'image/jpeg', size: 3 }] },
    ]);
    expect(win.posted.at(-1)!.args).toEqual(['section', { transfer: 'finish', id: RECEIPT, input: { requestId: 'req-1', prompt: 'a chair' } }]);
    expect(service.received().length).toBe(1_003);
  });

  it('a begin reply marked cancelled ends the call without a discard', async () => {
    const cancelled = { ok: true, cancelled: true, value: { id: RECEIPT } };
    const win = fakeWindow(uploadService({ overrides: { 0: cancelled } }).responder);
    await expect(connectHost(win).invoke('invoke', 'canvas:generate', ['s', { requestId: 'r', references: [png] }])).resolves.toEqual(cancelled);
    expect(steps(win)).toEqual(['begin']);
  });

  it('an append marked cancelled posts a discard', async () => {
    const cancelled = { ok: true, cancelled: true };
    const win = fakeWindow(uploadService({ overrides: { 1: cancelled } }).responder);
    await connectHost(win).invoke('invoke', 'canvas:generate', ['s', { requestId: 'r', references: [png] }]);
    expect(steps(win)).toEqual(['begin', 'append', 'discard']);
  });

  it('a failed finish posts no discard', async () => {
    const failed = { ok: false, error: 'quota' };
    const win = fakeWindow(uploadService({ finish: failed }).responder);
    await expect(connectHost(win).invoke('invoke', 'canvas:generate', ['s', { requestId: 'r', references: [png] }])).resolves.toEqual(failed);
    expect(steps(win)).toEqual(['begin', 'append', 'finish']);
  });

  it('without references the call is plain and its answer untouched; with an empty list it is decoded', async () => {
    const win = fakeWindow(() => generated);
    const connection = connectHost(win);
    await expect(connection.invoke('invoke', 'canvas:generate', ['s', { requestId: 'r' }])).resolves.toEqual(generated);
    await expect(connection.invoke('invoke', 'canvas:generate', ['s', { requestId: 'r', references: [] }])).resolves.toMatchObject({
      value: { file: { mime: 'image/webp' } },
    });
    expect(steps(win)).toEqual(['plain', 'plain']);
  });

  it.each([
    ['five references', Array.from({ length: 5 }, () => png), 'Connect up to 4 reference images.'],
    ['a GIF reference', [{ mime: 'image/gif', bytes: bytesFilled(3) }], 'Reconnect the current supported reference images.'],
    ['a reference of 600,001 bytes', [{ mime: 'image/png', bytes: new Uint8Array(600_001) }], 'Reconnect the current supported reference images.'],
    ['a reference with a third member', [{ ...png, name: 'x' }], 'Reconnect the current supported reference images.'],
  ])('%s throws before posting', async (_name, references, message) => {
    const win = fakeWindow();
    await expect(connectHost(win).invoke('invoke', 'canvas:generate', ['s', { requestId: 'r', references }])).rejects.toThrow(message);
    expect(win.posted).toHaveLength(0);
  });

  it.each([
    ['a file with a fourth member', { ...generated.value.file, name: 'x' }],
    ['a size of 600,001', { ...generated.value.file, size: 600_001 }],
    ['a GIF', { ...generated.value.file, mime: 'image/gif' }],
    ['a size that does not match the text', { ...generated.value.file, size: 9 }],
  ])('a generated image with %s is refused', async (_name, file) => {
    const win = fakeWindow(() => ({ ok: true, value: { file } }));
    await expect(connectHost(win).invoke('invoke', 'canvas:generate', ['s', { references: [] }])).rejects.toThrow(
      'The Desktop host returned an invalid generated image.',
    );
  });
});
