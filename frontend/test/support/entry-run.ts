// Runs the shell page's real entry module in the test's window: a page with the three containers,
// a "quillmereHost" handler that records what the page posts and answers null (a test may hold the
// quit guard's subscription open), and the editor's stylesheet link, which the test settles.
import { vi } from 'vitest';
import type { HostRequest } from '../../src/transport';

export const QUIT_SUBSCRIPTION = { command: 'host_subscribe', channel: 'shell-quit:requested' };

export interface EntryPage {
  posted: HostRequest[];
  /** Resolves when the quit guard has asked for its subscription. */
  quitSubscriptionAsked: Promise<void>;
  /** Answers the held subscription. */
  answerQuitSubscription(): void;
  /** Resolves with the editor's stylesheet link once it is in the head. */
  editorLink: Promise<HTMLLinkElement>;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export function pageWithHost(options: { holdQuitSubscription?: boolean; handler?: boolean } = {}): EntryPage {
  document.head.replaceChildren();
  document.body.innerHTML = '<div id="desktop-root"></div><div id="roundtrip-root"></div><div id="new-project-root"></div>';
  const posted: HostRequest[] = [];
  const asked = deferred<void>();
  const answer = deferred<null>();
  const handler = {
    postMessage(body: HostRequest): Promise<unknown> {
      posted.push(structuredClone(body));
      if (body.command !== QUIT_SUBSCRIPTION.command || body.channel !== QUIT_SUBSCRIPTION.channel) return Promise.resolve(null);
      asked.resolve();
      return options.holdQuitSubscription ? answer.promise : Promise.resolve(null);
    },
  };
  (window as unknown as { webkit?: unknown }).webkit = options.handler === false ? undefined : { messageHandlers: { quillmereHost: handler } };
  const link = deferred<HTMLLinkElement>();
  const observer = new MutationObserver(() => {
    const found = document.head.querySelector<HTMLLinkElement>('link[rel="stylesheet"]');
    if (!found) return;
    observer.disconnect();
    link.resolve(found);
  });
  observer.observe(document.head, { childList: true });
  return { posted, quitSubscriptionAsked: asked.promise, answerQuitSubscription: () => answer.resolve(null), editorLink: link.promise };
}

/** Loads the entry module afresh, as a page load does; `started` settles with its outcome. */
export async function loadEntry(): Promise<{ started: Promise<boolean> }> {
  vi.resetModules();
  const { started } = await import('../../src/entry');
  return { started };
}

export const rootChildren = () => [...document.getElementById('desktop-root')!.children];
