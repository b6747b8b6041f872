// Skills calls: a call whose handler was lost reconnects the skills once and is tried again.
import { SKILLS_RECONNECT_MESSAGE } from '../../contract/shared';
import { isLooseObject } from '../../checks/value';
import type { Ipc } from './calls';

/** The maker of skills calls over one bridge; calls made meanwhile share one reconnection. */
export function skillsCalls(ipcRenderer: Ipc): (channel: string) => (...args: unknown[]) => Promise<unknown> {
  let reconnecting: Promise<void> | undefined;
  const reconnectSkills = (): Promise<void> => {
    reconnecting ??= (async () => {
      try {
        const reply = await ipcRenderer.invoke('desktop:skills:reconnect');
        if (isLooseObject(reply) && reply.ok === false) throw new Error(String(reply.error));
      } finally {
        reconnecting = undefined;
      }
    })();
    return reconnecting;
  };
  const lostHandler = (error: unknown, channel: string): boolean =>
    error instanceof Error && error.message.includes(`No handler registered for '${channel}'`);
  const skillsCall =
    (channel: string) =>
    async (...args: unknown[]): Promise<unknown> => {
      try {
        return await ipcRenderer.invoke(channel, ...args);
      } catch (error) {
        if (!lostHandler(error, channel)) throw error;
      }
      try {
        await reconnectSkills();
      } catch (error) {
        if (lostHandler(error, 'desktop:skills:reconnect')) throw new Error(SKILLS_RECONNECT_MESSAGE);
        throw error;
      }
      try {
        return await ipcRenderer.invoke(channel, ...args);
      } catch (error) {
        if (lostHandler(error, channel)) throw new Error(SKILLS_RECONNECT_MESSAGE);
        throw error;
      }
    };
  return skillsCall;
}
