import { describe, expect, it, vi } from 'vitest';
import { API_NAME_RESERVED, BACKGROUND_WARNING, createShim, OPERATION_UNAVAILABLE } from '../src/bridge/shim';
import { fakeWindow, hostEvent } from './support/fake-host';

function setup(respond?: Parameters<typeof fakeWindow>[0]) {
  const win = fakeWindow(respond);
  const warn = vi.fn();
  Object.assign(win, { console: { warn } });
  const shim = createShim(win);
  return { win, warn, shim, ipc: shim.ipcRenderer };
}

// Lets the promise callbacks of posted requests run.
async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

describe('the bridge objects', () => {
  it('without a handler the shim cannot be created', () => {
    expect(() => createShim({ addEventListener() {}, removeEventListener() {} })).toThrow('The Desktop host connection is unavailable.');
  });

  it('invoke posts an allowed channel and rejects any other', async () => {
    const { win, ipc } = setup(() => ({ ok: true, value: 1 }));
    await expect(ipc.invoke('desktop:state', 'a')).resolves.toEqual({ ok: true, value: 1 });
    await expect(ipc.invoke('desktop:state-changed')).rejects.toThrow(OPERATION_UNAVAILABLE);
    await expect(ipc.invoke('native:place-preview')).rejects.toThrow(OPERATION_UNAVAILABLE);
    expect(win.posted).toEqual([{ command: 'host_invoke', direction: 'invoke', channel: 'desktop:state', args: ['a'] }]);
  });

  it('send of an invoke channel posts nothing and only warns', () => {
    const { win, ipc, warn } = setup();
    expect(ipc.send('desktop:state')).toBeUndefined();
    expect(win.posted).toHaveLength(0);
    expect(warn).toHaveBeenCalledWith(BACKGROUND_WARNING);
  });

  it('send posts a send channel; a failed send warns and never throws', async () => {
    const { win, ipc, warn } = setup(() => Promise.reject('refused'));
    ipc.send('shell-menu:state', { available: [] });
    ipc.send('shell-menu:state', Number.NaN);
    await flush();
    expect(win.posted).toEqual([{ command: 'host_invoke', direction: 'send', channel: 'shell-menu:state', args: [{ available: [] }] }]);
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it('on for an invoke channel throws; for an event channel it subscribes once', () => {
    const { win, ipc } = setup();
    expect(() => ipc.on('desktop:state', () => {})).toThrow(OPERATION_UNAVAILABLE);
    ipc.on('desktop:state-changed', () => {});
    ipc.on('desktop:state-changed', () => {});
    expect(win.posted).toEqual([{ command: 'host_subscribe', channel: 'desktop:state-changed' }]);
  });

  it('a failed subscription is forgotten, so the next registration asks again', async () => {
    let fail = true;
    const { win, ipc, warn } = setup(() => (fail ? Promise.reject(new Error('no')) : null));
    ipc.on('desktop:state-changed', () => {});
    await flush();
    expect(warn).toHaveBeenCalledWith(BACKGROUND_WARNING);
    fail = false;
    ipc.on('desktop:state-changed', () => {});
    ipc.on('desktop:state-changed', () => {});
    await flush();
    expect(win.posted).toHaveLength(2);
  });

  it('events reach the listeners of their channel with the shared event object first', () => {
    const { win, ipc } = setup();
    const a = vi.fn();
    const b = vi.fn();
    ipc.on('desktop:state-changed', a);
    ipc.on('library:projects-changed', b);
    hostEvent(win, 'desktop:state-changed', [1, 2]);
    hostEvent(win, 'desktop:state-changed', [3]);
    expect(a.mock.calls).toEqual([[{}, 1, 2], [{}, 3]]);
    expect(a.mock.calls[0]![0]).toBe(a.mock.calls[1]![0]);
    expect(Object.isFrozen(a.mock.calls[0]![0])).toBe(true);
    expect(b).not.toHaveBeenCalled();
  });

  it.each([
    ['a channel outside the manifest', { channel: 'stage:commit', args: [1] }],
    ['args that are not an array', { channel: 'desktop:state-changed', args: 'x' }],
    ['no channel', { args: [] }],
    ['a channel the shell may only invoke', { channel: 'desktop:state', args: [] }],
    ['a detail that is not an object', 'desktop:state-changed'],
  ])('an event with %s reaches no listener', (_name, detail) => {
    const { win, ipc } = setup();
    const listener = vi.fn();
    ipc.on('desktop:state-changed', listener);
    win.dispatchEvent(new CustomEvent('quillmere:host-event', { detail }));
    expect(listener).not.toHaveBeenCalled();
  });

  it('the same listener twice is called twice; removed once it stays once', () => {
    const { win, ipc } = setup();
    const listener = vi.fn();
    ipc.on('desktop:state-changed', listener);
    ipc.on('desktop:state-changed', listener);
    hostEvent(win, 'desktop:state-changed', []);
    expect(listener).toHaveBeenCalledTimes(2);
    ipc.removeListener('desktop:state-changed', listener);
    hostEvent(win, 'desktop:state-changed', []);
    expect(listener).toHaveBeenCalledTimes(3);
  });

  it('a listener that throws neither stops the later ones nor escapes; its error is reported', () => {
    const { win, ipc } = setup();
    const reportError = vi.fn();
    Object.assign(win, { reportError });
    const order: string[] = [];
    const failure = new Error('listener failed');
    ipc.on('desktop:state-changed', () => {
      order.push('first');
      throw failure;
    });
    ipc.on('desktop:state-changed', (_event, value) => order.push(`second ${String(value)}`));
    ipc.on('desktop:state-changed', () => {
      order.push('third');
      throw 'not an error';
    });
    ipc.on('desktop:state-changed', () => order.push('fourth'));
    expect(() => hostEvent(win, 'desktop:state-changed', [1])).not.toThrow();
    expect(order).toEqual(['first', 'second 1', 'third', 'fourth']);
    expect(reportError.mock.calls).toEqual([[failure], ['not an error']]);
  });

  it.each([
    ['nothing', undefined],
    ['null', null],
    ['a text', 'listener'],
    ['a number', 7],
    ['an event-listener object', { handleEvent() {} }],
  ])('on refuses %s as a listener and subscribes to nothing', (_name, listener) => {
    const { win, ipc } = setup();
    expect(() => ipc.on('desktop:state-changed', listener as never)).toThrow(OPERATION_UNAVAILABLE);
    expect(win.posted).toHaveLength(0);
    const later = vi.fn();
    ipc.on('desktop:state-changed', later);
    hostEvent(win, 'desktop:state-changed', []);
    expect(later).toHaveBeenCalledTimes(1);
    expect(win.posted).toEqual([{ command: 'host_subscribe', channel: 'desktop:state-changed' }]);
  });

  it('listeners added or removed during delivery take effect from the next event', () => {
    const { win, ipc } = setup();
    const late = vi.fn();
    const second = vi.fn();
    const first = vi.fn(() => {
      ipc.on('desktop:state-changed', late);
      ipc.removeListener('desktop:state-changed', second);
    });
    ipc.on('desktop:state-changed', first);
    ipc.on('desktop:state-changed', second);
    hostEvent(win, 'desktop:state-changed', []);
    expect(second).toHaveBeenCalledTimes(1);
    expect(late).not.toHaveBeenCalled();
    hostEvent(win, 'desktop:state-changed', []);
    expect(late).toHaveBeenCalledTimes(1);
  });

  it('unloading forgets every listener and stops hearing host events', () => {
    const { win, ipc } = setup();
    const listener = vi.fn();
    ipc.on('desktop:state-changed', listener);
    win.dispatchEvent(new Event('unload'));
    hostEvent(win, 'desktop:state-changed', []);
    expect(listener).not.toHaveBeenCalled();
  });

  it('the page never learns a file path', () => {
    expect(setup().shim.webUtils.getPathForFile({ path: '/etc/passwd' })).toBe('');
  });
});

describe('exposing APIs', () => {
  it('defines a frozen copy that cannot be replaced', () => {
    const { win, shim } = setup();
    const api = { a: () => 1 };
    shim.contextBridge.exposeInMainWorld('desktopHost', api);
    const defined = (win as unknown as Record<string, Record<string, unknown>>).desktopHost!;
    expect(defined).not.toBe(api);
    expect(Object.isFrozen(defined)).toBe(true);
    const descriptor = Object.getOwnPropertyDescriptor(win, 'desktopHost')!;
    expect(descriptor).toMatchObject({ writable: false, configurable: false, enumerable: true });
    expect(() => shim.contextBridge.exposeInMainWorld('desktopHost', {})).toThrow(API_NAME_RESERVED);
  });

  it.each(['desktop', 'desktopx', 'desktopX', 'desktopHost2', 'hostDesktop', 'addEventListener', 'desktopÉditor'])('%s is reserved', (name) => {
    const { shim } = setup();
    expect(() => shim.contextBridge.exposeInMainWorld(name, {})).toThrow(API_NAME_RESERVED);
  });

  it('drops captureRecognition from desktopEditor and swaps captureAppearance for projectArtboard', async () => {
    const { win, shim } = setup(() => 'art');
    shim.contextBridge.exposeInMainWorld('desktopEditor', { pick: () => 1, captureRecognition: () => 2 });
    shim.contextBridge.exposeInMainWorld('desktopComposition', { play: () => 1, captureAppearance: () => 2 });
    const apis = win as unknown as Record<string, Record<string, (...args: unknown[]) => unknown>>;
    expect(Object.keys(apis.desktopEditor!)).toEqual(['pick']);
    expect(Object.keys(apis.desktopComposition!)).toEqual(['play', 'projectArtboard']);
    await expect(apis.desktopComposition!.projectArtboard!({ width: 390 }, 'ignored')).resolves.toBe('art');
    expect(win.posted).toEqual([{ command: 'host_invoke', direction: 'invoke', channel: 'composition:project-artboard', args: [{ width: 390 }] }]);
  });
});
