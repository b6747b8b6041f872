// The page's side of quit protection: the native side asks before the application ends, and the
// page's editors may hold the quit (while a save runs) or the navigation (while changes are unsaved).
import { isPlainDataObject } from '../checks/value';
import { findHost, type HostWindow } from '../transport';

export const QUIT_REQUESTED = 'shell-quit:requested';
export const QUIT_DECISION = 'shell-quit:decision';
export const BEFORE_QUIT = 'desktop-before-quit';
export const BEFORE_NAVIGATE = 'desktop-before-navigate';
export const NAVIGATION_COMMITTED = 'desktop-navigation-committed';

const MAX_TICKET = 4_294_967_295;

type GuardWindow = HostWindow & Pick<Window, 'dispatchEvent'> & { CustomEvent: typeof CustomEvent };

/**
 * Runs `continuation` once leaving may go ahead: a listener that prevents "desktop-before-navigate"
 * keeps the commit function and runs it later (or never, to stay).
 */
export function runNavigationGuard(win: GuardWindow, continuation: () => void): void {
  const commit = (): void => {
    win.dispatchEvent(new win.CustomEvent(NAVIGATION_COMMITTED));
    continuation();
  };
  const event = new win.CustomEvent(BEFORE_NAVIGATE, { cancelable: true, detail: commit });
  if (win.dispatchEvent(event)) commit();
}

/** Asks the page's editors whether the application may quit; exactly one of the actions answers. */
export function confirmQuit(win: GuardWindow, proceed: () => void, cancel: () => void): void {
  const ask = (): boolean => win.dispatchEvent(new win.CustomEvent(BEFORE_QUIT, { cancelable: true, detail: { cancel } }));
  // A listener that prevented the default has taken over the answer and calls detail.cancel.
  if (!ask()) return;
  runNavigationGuard(win, () => {
    if (ask()) proceed();
  });
}

function ticketOf(detail: unknown): number | undefined {
  if (!isPlainDataObject(detail) || detail.channel !== QUIT_REQUESTED) return undefined;
  const args = detail.args;
  if (!Array.isArray(args) || args.length !== 1) return undefined;
  const ticket: unknown = args[0];
  return Number.isInteger(ticket) && (ticket as number) > 0 && (ticket as number) <= MAX_TICKET ? (ticket as number) : undefined;
}

/** Installs the quit guard and subscribes to quit requests; resolves once subscribed. */
export async function installQuitGuard(win: GuardWindow = window as unknown as GuardWindow): Promise<void> {
  const host = findHost(win);
  if (!host) return;
  host.onEvent((detail) => {
    const ticket = ticketOf(detail);
    if (ticket === undefined) return;
    const answer = (proceed: boolean) => (): void => {
      host
        .send({ command: 'host_invoke', direction: 'send', channel: QUIT_DECISION, args: [{ ticket, proceed }] })
        .catch(() => undefined);
    };
    confirmQuit(win, answer(true), answer(false));
  });
  await host.send({ command: 'host_subscribe', channel: QUIT_REQUESTED });
}
