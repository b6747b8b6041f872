import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  connectHost,
  findHost,
  HOST_UNAVAILABLE,
  invokeRequest,
  sanitizeArgs,
} from '../src/transport';
import { fakeWindow, hostEvent } from './support/fake-host';

afterEach(() => {
  vi.useRealTimers();
});

describe('finding the handler', () => {
  it.each([
    ['no webkit object', {}],
    ['no message handlers', { webkit: {} }],
    ['no quillmereHost handler', { webkit: { messageHandlers: {} } }],
    ['a handler without postMessage', { webkit: { messageHandlers: { quillmereHost: {} } } }],
    ['a handler whose postMessage is not callable', { webkit: { messageHandlers: { quillmereHost: { postMessage: 1 } } } }],
  ])('%s: nothing is found and connecting throws', (_name, webkit) => {
    const win = { ...webkit, addEventListener() {}, removeEventListener() {} };
    expect(findHost(win)).toBeUndefined();
    expect(() => connectHost(win)).toThrow(HOST_UNAVAILABLE);
  });
});

describe('posting', () => {
  it.each([
    ['an error passes as it is', new TypeError('native words'), TypeError, 'native words'],
    ['a text becomes an error with that text', 'The Desktop request is too large.', Error, 'The Desktop request is too large.'],
    ['a number becomes the generic error', 42, Error, 'The Desktop host request failed.'],
    ['nothing becomes the generic error', undefined, Error, 'The Desktop host request failed.'],
  ])('a rejection: %s', async (_name, reason, type, message) => {
    const win = fakeWindow(() => Promise.reject(reason));
    const host = findHost(win)!;
    const failure = await host.send({ command: 'host_subscribe', channel: 'x' }).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(type);
    expect((failure as Error).message).toBe(message);
  });

  it('a handler that throws while posting rejects the same way', async () => {
    const win = fakeWindow();
    win.webkit.messageHandlers.quillmereHost = {
      postMessage() {
        throw 'refused';
      },
    };
    await expect(findHost(win)!.send({ command: 'host_subscribe', channel: 'x' })).rejects.toThrow('refused');
  });

  it('an invoke posts the request members in order and gives the reply', async () => {
    const win = fakeWindow(() => ({ ok: true, value: 7 }));
    const reply = await connectHost(win).invoke('invoke', 'desktop:state', ['a', { b: [1, undefined] }, undefined]);
    expect(reply).toEqual({ ok: true, value: 7 });
    expect(win.posted).toEqual([{ command: 'host_invoke', direction: 'invoke', channel: 'desktop:state', args: ['a', { b: [1, null] }, null] }]);
    expect(Object.keys(win.posted[0]!)).toEqual(['command', 'direction', 'channel', 'args']);
  });

  it('a subscription posts host_subscribe', async () => {
    const win = fakeWindow();
    await connectHost(win).subscribe('desktop:state-changed');
    expect(win.posted).toEqual([{ command: 'host_subscribe', channel: 'desktop:state-changed' }]);
  });

  it('a reply that never comes holds only its own call', async () => {
    vi.useFakeTimers();
    const win = fakeWindow((request) => (request.channel === 'slow' ? new Promise(() => {}) : 'fast'));
    const connection = connectHost(win);
    const slow = vi.fn();
    void connection.invoke('invoke', 'slow', []).then(slow);
    await expect(connection.invoke('invoke', 'quick', [])).resolves.toBe('fast');
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(slow).not.toHaveBeenCalled();
    expect(win.posted.map((r) => r.channel)).toEqual(['slow', 'quick']);
  });
});

describe('sanitising the arguments', () => {
  it.each([
    ['NaN', [Number.NaN], 'Desktop requires finite numeric input.'],
    ['an infinity deep inside', [{ a: [{ b: -Infinity }] }], 'Desktop requires finite numeric input.'],
    ['a byte array', [new Uint8Array(2)], 'This Desktop host operation requires a native file transfer.'],
    ['an array buffer', [{ data: new ArrayBuffer(1) }], 'This Desktop host operation requires a native file transfer.'],
    ['a data view', [new DataView(new ArrayBuffer(1))], 'This Desktop host operation requires a native file transfer.'],
    ['a float array', [[new Float64Array(1)]], 'This Desktop host operation requires a native file transfer.'],
    ['a blob', [new Blob(['x'])], 'This Desktop host operation requires a native file transfer.'],
  ])('%s is refused with a type error before anything is posted', async (_name, args, message) => {
    expect(() => sanitizeArgs(args)).toThrow(TypeError);
    const win = fakeWindow();
    await expect(connectHost(win).invoke('invoke', 'desktop:state', args)).rejects.toThrow(message);
    expect(win.posted).toHaveLength(0);
  });

  it('follows the JSON text rules for everything else', () => {
    expect(sanitizeArgs([undefined, { a: undefined, b: 1, d: new Date(0) }, () => 1])).toEqual([
      null,
      { b: 1, d: '1970-01-01T00:00:00.000Z' },
      null,
    ]);
  });

  it('direction "send" posts a wrapped channel plainly', async () => {
    const win = fakeWindow();
    const document = { nodes: 'x'.repeat(300_000) };
    await connectHost(win).invoke('send', 'boards:save', ['b', document, 'r', 's']);
    expect(win.posted).toEqual([invokeRequest('send', 'boards:save', ['b', document, 'r', 's'])]);
  });

  it('direction "send" still refuses binary data', async () => {
    const win = fakeWindow();
    await expect(connectHost(win).invoke('send', 'boards:original-put', ['b', 's', {}, new Uint8Array(1)])).rejects.toThrow(TypeError);
    expect(win.posted).toHaveLength(0);
  });
});

describe('host events', () => {
  it('a CustomEvent reaches listeners with its detail; a plain Event does not', () => {
    const win = fakeWindow();
    const listener = vi.fn();
    connectHost(win).onEvent(listener);
    hostEvent(win, 'desktop:state-changed', [1]);
    win.dispatchEvent(new Event('quillmere:host-event'));
    expect(listener.mock.calls).toEqual([[{ channel: 'desktop:state-changed', args: [1] }]]);
  });

  it('the remover takes the listener off', () => {
    const win = fakeWindow();
    const listener = vi.fn();
    const remove = connectHost(win).onEvent(listener);
    remove();
    hostEvent(win, 'desktop:state-changed', []);
    expect(listener).not.toHaveBeenCalled();
  });
});
