// The page API desktopBoardBackup against a scripted native side: the steps it sends, the checks
// it makes before and between them, and the cancel that always comes last.
import { describe, expect, it } from 'vitest';
import { BACKUP_TOO_LARGE } from '../src/board/backup';
import { createShim } from '../src/bridge/shim';
import { BACKUP_BOARD_NOT_OPEN, BACKUP_NOT_SAVED, BACKUP_UNAVAILABLE, exposeBoardBackup } from '../src/features/board-backup';
import type { HostRequest } from '../src/transport';
import { base64UrlBytes, fakeWindow, RECEIPT, type Responder } from './support/fake-host';

const BOARD = '6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab';
const SESSION = '0a1b2c3d-4e5f-4a6b-9c7d-8e9fa0b1c2d3';

type Step = { kind: string; id?: string; offset?: number; base64url?: string; size?: number };
const stepOf = (request: HostRequest): Step => (request.args as unknown[])[2] as Step;

// Answers as the service does once the native side has a destination: {id} for begin, null for
// each append, `finish` for finish, null for cancel; `overrides` by step kind.
function service(overrides: Partial<Record<string, (step: Step) => unknown>> = {}): Responder {
  return (request) => {
    const step = stepOf(request);
    const override = overrides[step.kind];
    if (override) return override(step);
    if (step.kind === 'begin') return { id: RECEIPT };
    if (step.kind === 'finish') return true;
    return null;
  };
}

function api(respond: Responder) {
  const win = fakeWindow(respond);
  exposeBoardBackup(createShim(win));
  return { win, backup: (win as unknown as { desktopBoardBackup: { save(...args: unknown[]): Promise<boolean> } }).desktopBoardBackup };
}

describe('desktopBoardBackup', () => {
  it('is a frozen window property with save and projectRecovery', async () => {
    const { win, backup } = api(() => ['restored']);
    expect(Object.isFrozen(backup)).toBe(true);
    expect(Object.getOwnPropertyDescriptor(win, 'desktopBoardBackup')).toMatchObject({ writable: false, configurable: false, enumerable: true });
    const recovery = (backup as unknown as { projectRecovery: { list(r: unknown): Promise<unknown>; restore(r: unknown): Promise<unknown> } }).projectRecovery;
    await expect(recovery.list({ a: 1 })).resolves.toEqual(['restored']);
    await recovery.restore({ b: 2 });
    expect(win.posted.map((r) => [r.channel, r.args])).toEqual([
      ['boards:project-recovery-list', [{ a: 1 }]],
      ['boards:project-recovery-restore', [{ b: 2 }]],
    ]);
  });

  it('sends begin, the chunks in order, finish and cancel, and resolves with the finish answer', async () => {
    const { win, backup } = api(service());
    const text = 'é'.repeat(185_000); // 370,012 bytes of JSON: three chunks, the last one short
    await expect(backup.save(BOARD, SESSION, { text })).resolves.toBe(true);
    const bytes = new TextEncoder().encode(JSON.stringify({ text }));
    const steps = win.posted.map(stepOf);
    expect(win.posted.every((r) => r.channel === 'boards:save-portable-backup' && (r.args as unknown[])[0] === BOARD && (r.args as unknown[])[1] === SESSION)).toBe(true);
    expect(steps.map((s) => s.kind)).toEqual(['begin', 'append', 'append', 'append', 'finish', 'cancel']);
    expect(steps[0]).toEqual({ kind: 'begin', size: bytes.length });
    expect(steps.slice(1, 4).map((s) => s.offset)).toEqual([0, 180_224, 360_448]);
    const sent = Buffer.concat(steps.slice(1, 4).map((s) => base64UrlBytes(s.base64url!)));
    expect(Buffer.compare(sent, Buffer.from(bytes))).toBe(0);
    expect(steps.slice(1, 4).every((s) => !/[+/=]/.test(s.base64url!))).toBe(true);
    expect(steps[5]).toEqual({ kind: 'cancel', id: RECEIPT });
  }, 30_000);

  it.each([
    ['a board id in upper case', BOARD.toUpperCase(), SESSION],
    ['a session id that is not version 4', BOARD, '0a1b2c3d-4e5f-3a6b-9c7d-8e9fa0b1c2d3'],
    ['a missing session', BOARD, undefined],
  ])('refuses %s before sending anything', async (_name, board, session) => {
    const { win, backup } = api(service());
    await expect(backup.save(board, session, {})).rejects.toThrow(BACKUP_BOARD_NOT_OPEN);
    expect(win.posted).toEqual([]);
  });

  it('refuses an empty backup and one byte over 48 MiB before sending anything', async () => {
    const { win, backup } = api(service());
    await expect(backup.save(BOARD, SESSION, undefined)).rejects.toThrow(BACKUP_TOO_LARGE);
    // A JSON string of 50,331,647 characters is 50,331,649 bytes with its quotes.
    await expect(backup.save(BOARD, SESSION, 'a'.repeat(50_331_647))).rejects.toThrow(BACKUP_TOO_LARGE);
    expect(win.posted).toEqual([]);
  }, 60_000);

  it('sends exactly 48 MiB in 280 appends', async () => {
    // Only the offsets are kept: the fake window's copy of every chunk would cost more than the save.
    const offsets: number[] = [];
    const respond = service();
    const win = fakeWindow();
    win.webkit.messageHandlers.quillmereHost = {
      postMessage: async (body: { args: unknown[] }) => {
        const step = body.args[2] as Step;
        if (step.kind === 'append') offsets.push(step.offset!);
        return respond(body as never, 0);
      },
    };
    exposeBoardBackup(createShim(win));
    const backup = (win as unknown as { desktopBoardBackup: { save(...args: unknown[]): Promise<boolean> } }).desktopBoardBackup;
    await expect(backup.save(BOARD, SESSION, 'a'.repeat(50_331_646))).resolves.toBe(true);
    expect(offsets).toHaveLength(280);
    expect(offsets.at(-1)).toBe(279 * 180_224);
  }, 120_000);

  it.each([
    ['an extra key', { id: RECEIPT, path: '/tmp' }],
    ['an id in upper case', { id: RECEIPT.toUpperCase() }],
    ['an array', [RECEIPT]],
    ['null', null],
  ])('refuses a begin answer with %s and sends nothing more', async (_name, answer) => {
    const { win, backup } = api(service({ begin: () => answer }));
    await expect(backup.save(BOARD, SESSION, {})).rejects.toThrow(BACKUP_UNAVAILABLE);
    expect(win.posted.map((r) => stepOf(r).kind)).toEqual(['begin']);
  });

  it('a finish answer that is not a boolean fails the save, and cancel still comes last', async () => {
    const { win, backup } = api(service({ finish: () => 'yes' }));
    await expect(backup.save(BOARD, SESSION, {})).rejects.toThrow(BACKUP_NOT_SAVED);
    expect(win.posted.map((r) => stepOf(r).kind)).toEqual(['begin', 'append', 'finish', 'cancel']);
  });

  it('an error answer propagates after the cancel, whose own failure is ignored', async () => {
    const sentence = 'The Plotweave backup transfer was invalid. Download the backup again.';
    const { win, backup } = api(
      service({
        append: () => Promise.reject(new Error(sentence)),
        cancel: () => Promise.reject(new Error('gone')),
      }),
    );
    await expect(backup.save(BOARD, SESSION, {})).rejects.toThrow(sentence);
    expect(win.posted.map((r) => stepOf(r).kind)).toEqual(['begin', 'append', 'cancel']);
  });

  it('a false finish resolves false', async () => {
    const { backup } = api(service({ finish: () => false }));
    await expect(backup.save(BOARD, SESSION, { a: 1 })).resolves.toBe(false);
  });
});
