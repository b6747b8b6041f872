// Runs in the shell page's private script world, top frame only, where the native handler
// "quillmereHost" lives. Takes "id body" requests from the page world's DOM events, posts
// [frame URL, top?, body] to the handler and answers "id text" with the reply's JSON text or the
// error's message. Only text crosses between the worlds.

interface ReplyingHandler {
  postMessage(message: unknown): Promise<string>;
}

function install(): void {
  const handler = (window as unknown as { webkit: { messageHandlers: { quillmereHost: ReplyingHandler } } }).webkit
    .messageHandlers.quillmereHost;
  const answer = (type: string, id: string, text: string): void => {
    document.dispatchEvent(new CustomEvent(type, { detail: `${id} ${text}` }));
  };
  document.addEventListener('quillmere-bridge:request', (event) => {
    const detail: unknown = (event as CustomEvent).detail;
    if (typeof detail !== 'string') return;
    const space = detail.indexOf(' ');
    const id = space < 0 ? detail : detail.slice(0, space);
    const body = space < 0 ? null : detail.slice(space + 1);
    handler.postMessage([location.href, window === window.top, body]).then(
      (text) => answer('quillmere-bridge:resolve', id, text),
      (error: unknown) => answer('quillmere-bridge:reject', id, String(error && (error as { message?: unknown }).message)),
    );
  });
}

install();

export {};
