// @vitest-environment jsdom
// The shell page's real entry module in order: each step's modules are wrapped so that the test
// sees when the step runs, while the real code does the work.
import { describe, expect, it, vi } from 'vitest';
import { loadEntry, pageWithHost, rootChildren } from './support/entry-run';

const { log, noted } = vi.hoisted(() => {
  const calls: string[] = [];
  // The real module with one of its functions noting, in `log`, when it is called.
  const wrap = async (importReal: () => Promise<Record<string, unknown>>, name: string, note: string) => {
    const real = await importReal();
    const fn = real[name] as (...args: unknown[]) => unknown;
    return { ...real, [name]: (...args: unknown[]) => (calls.push(note), fn(...args)) };
  };
  return { log: calls, noted: wrap };
});

vi.mock('../src/bridge/preload', (importReal) => noted(importReal, 'installPreload', 'preload'));
vi.mock('../src/features/client-preview', (importReal) => noted(importReal, 'installClientPreview', 'client preview'));
vi.mock('../src/features/clipboard-writer', (importReal) => noted(importReal, 'installClipboardWriter', 'clipboard'));
vi.mock('../src/features/drops', (importReal) => noted(importReal, 'installDropApis', 'drops'));
vi.mock('../src/features/board-backup', (importReal) => noted(importReal, 'exposeBoardBackup', 'board backup'));
vi.mock('../src/features/board-files', (importReal) => noted(importReal, 'installBoardFileApis', 'board files'));
vi.mock('../src/features/source-comments', (importReal) => noted(importReal, 'installSourceComments', 'source comments'));
vi.mock('../src/shell/editor-mount', (importReal) => noted(importReal, 'mountEditor', 'editor'));

describe('the entry module', () => {
  it('brings up the bridge, the APIs, the quit guard and then the editor, in that order', async () => {
    const page = pageWithHost({ holdQuitSubscription: true });
    const { started } = await loadEntry();
    await page.quitSubscriptionAsked;
    expect(log).toEqual(['preload', 'client preview', 'clipboard', 'drops', 'board backup', 'board files', 'source comments']);
    const apis = Object.keys(window).filter((key) => key.startsWith('desktop'));
    expect(apis).toHaveLength(58);
    expect(apis.slice(52)).toEqual([
      'desktopClientPreview',
      'desktopProjectFolderDrop',
      'desktopPlotweaveImageDrop',
      'desktopBoardBackup',
      'desktopManagedBoardImages',
      'desktopSourceComments',
    ]);
    expect(typeof (navigator.clipboard as { writeText?: unknown }).writeText).toBe('function');

    // Until the quit guard has subscribed the editor does not start, so the native watch sees
    // neither a committed shell nor an alert. Had the entry asked for the editor's module already,
    // that load would finish no later than this one.
    await import('../src/shell/editor-mount');
    for (let i = 0; i < 10; i++) await Promise.resolve();
    expect(log).not.toContain('editor');
    expect(document.head.querySelector('link')).toBeNull();
    expect(rootChildren()).toEqual([]);

    page.answerQuitSubscription();
    const link = await page.editorLink;
    expect(link.getAttribute('href')).toBe('/assets/editor.css');
    expect(rootChildren()).toEqual([]);
    link.dispatchEvent(new Event('load'));
    await expect(started).resolves.toBe(true);
    expect(log.at(-1)).toBe('editor');
    expect(document.body.innerHTML).toBe(
      '<div id="desktop-root"><div class="desktop-shell"></div></div><div id="roundtrip-root"></div><div id="new-project-root"></div>',
    );
  });
});
