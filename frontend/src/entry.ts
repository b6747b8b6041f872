// The shell page's entry module: brings the page bridge, the APIs and the quit guard up in a fixed
// order. A step that fails stops the sequence and leaves one alert in place of the editor.
const RESTART = 'Restart Quillmere Desktop to reconnect.';

async function start(): Promise<void> {
  await import('./bridge/preload-script');
  const { shim } = await import('./bridge/marrowen-shim');
  (await import('./features/client-preview')).installClientPreview(shim);
  (await import('./features/clipboard-writer')).installClipboardWriter();
  (await import('./features/drops')).installDropApis(shim);
  (await import('./features/board-files')).installBoardFileApis(shim);
  (await import('./features/source-comments')).installSourceComments(shim);
  await (await import('./features/quit-guard')).installQuitGuard();
}

function showFailure(error: unknown): void {
  const alert = document.createElement('p');
  alert.setAttribute('role', 'alert');
  alert.textContent = error instanceof Error ? `${error.message} ${RESTART}` : RESTART;
  document.getElementById('desktop-root')?.replaceChildren(alert);
}

start().catch(showFailure);
