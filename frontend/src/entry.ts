// The shell page's entry module: the page bridge, the page APIs, the quit guard and then the
// editor, in this order. Each step loads its own modules when it runs, so a module that cannot be
// loaded fails its step like any other error.
import './shell/shell.css';
import { runStartSteps } from './shell/boot';

// Settles once the editor is up (true) or the failure banner is shown (false).
export const started: Promise<boolean> = runStartSteps(document, [
  // The page transport, the compatibility shim and the preload's APIs.
  async () => {
    await import('./bridge/preload-script');
  },
  async () => {
    const { shim } = await import('./bridge/marrowen-shim');
    (await import('./features/client-preview')).installClientPreview(shim);
  },
  async () => {
    (await import('./features/clipboard-writer')).installClipboardWriter();
  },
  async () => {
    const { shim } = await import('./bridge/marrowen-shim');
    (await import('./features/drops')).installDropApis(shim);
    (await import('./features/board-backup')).exposeBoardBackup(shim);
    (await import('./features/board-files')).installBoardFileApis(shim);
  },
  async () => {
    const { shim } = await import('./bridge/marrowen-shim');
    (await import('./features/source-comments')).installSourceComments(shim);
  },
  async () => {
    await (await import('./features/quit-guard')).installQuitGuard();
  },
  async () => {
    await (await import('./shell/editor-mount')).mountEditor(document);
  },
]);
