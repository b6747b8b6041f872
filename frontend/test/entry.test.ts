// @vitest-environment jsdom
// The shell page's real entry module in order: each step's modules are wrapped so that the test
// sees when the step runs, while the real code does the work.
import { describe, expect, it, vi } from 'vitest';
import { loadEntry, pageWithHost, rootChildren } from './support/entry-run';

const log = vi.hoisted(() => [] as string[]);

vi.mock('../src/bridge/preload', async (real: () => Promise<typeof import('../src/bridge/preload')>) => {
  const module = await real();
  return { ...module, installPreload: (...a: Parameters<typeof module.installPreload>) => (log.push('preload'), module.installPreload(...a)) };
});
vi.mock('../src/features/client-preview', async (real: () => Promise<typeof import('../src/features/client-preview')>) => {
  const module = await real();
  return { ...module, installClientPreview: (...a: Parameters<typeof module.installClientPreview>) => (log.push('client preview'), module.installClientPreview(...a)) };
});
vi.mock('../src/features/clipboard-writer', async (real: () => Promise<typeof import('../src/features/clipboard-writer')>) => {
  const module = await real();
  return { ...module, installClipboardWriter: (...a: Parameters<typeof module.installClipboardWriter>) => (log.push('clipboard'), module.installClipboardWriter(...a)) };
});
vi.mock('../src/features/drops', async (real: () => Promise<typeof import('../src/features/drops')>) => {
  const module = await real();
  return { ...module, installDropApis: (...a: Parameters<typeof module.installDropApis>) => (log.push('drops'), module.installDropApis(...a)) };
});
vi.mock('../src/features/board-files', async (real: () => Promise<typeof import('../src/features/board-files')>) => {
  const module = await real();
  return { ...module, installBoardFileApis: (...a: Parameters<typeof module.installBoardFileApis>) => (log.push('board files'), module.installBoardFileApis(...a)) };
});
vi.mock('../src/shell/editor-mount', async (real: () => Promise<typeof import('../src/shell/editor-mount')>) => {
  const module = await real();
  return { ...module, mountEditor: (...a: Parameters<typeof module.mountEditor>) => (log.push('editor'), module.mountEditor(...a)) };
});
vi.mock('../src/features/source-comments', async (real: () => Promise<typeof import('../src/features/source-comments')>) => {
  const module = await real();
  return { ...module, installSourceComments: (...a: Parameters<typeof module.installSourceComments>) => (log.push('source comments'), module.installSourceComments(...a)) };
});

describe('the entry module', () => {
  it('brings up the bridge, the APIs, the quit guard and then the editor, in that order', async () => {
    const page = pageWithHost({ holdQuitSubscription: true });
    const { started } = await loadEntry();
    await page.quitSubscriptionAsked;
    expect(log).toEqual(['preload', 'client preview', 'clipboard', 'drops', 'board files', 'source comments']);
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
