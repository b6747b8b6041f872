// Runs in the shell page's own world, top frame only, before any page script: gives the page
// `window.webkit.messageHandlers.quillmereHost.postMessage` as it expects to find it. Requests go
// to the private world's carrier as "id body" DOM events and come back as "id text".

type Pending = { resolve: (value: unknown) => void; reject: (error: Error) => void };

function install(): void {
  if ((window as { webkit?: unknown }).webkit !== undefined) return;
  const pending = new Map<string, Pending>();
  let next = 0;
  const settle = (event: Event, ok: boolean): void => {
    const detail: unknown = (event as CustomEvent).detail;
    if (typeof detail !== 'string') return;
    const space = detail.indexOf(' ');
    const id = detail.slice(0, space);
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    const text = detail.slice(space + 1);
    if (!ok) {
      entry.reject(new Error(text));
      return;
    }
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      entry.reject(new Error('The Desktop reply is invalid.'));
      return;
    }
    entry.resolve(value);
  };
  document.addEventListener('quillmere-bridge:resolve', (event) => settle(event, true));
  document.addEventListener('quillmere-bridge:reject', (event) => settle(event, false));
  const quillmereHost = Object.freeze({
    postMessage(body: unknown): Promise<unknown> {
      const id = String(++next);
      let text: string | undefined;
      try {
        text = JSON.stringify(body);
      } catch {
        text = undefined;
      }
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        document.dispatchEvent(
          new CustomEvent('quillmere-bridge:request', { detail: typeof text === 'string' ? `${id} ${text}` : id }),
        );
      });
    },
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ quillmereHost }) }),
  });
}

install();

export {};
