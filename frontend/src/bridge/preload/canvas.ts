// The canvas's API: failures become readable errors, and a stopped request an AbortError.
import { isLooseObject } from '../../checks/value';
import { kebab, type Api, type Ipc } from './calls';

export const CANVAS_BRIDGE_FAILED = '[QM-CANVAS-BRIDGE] The canvas connection is unavailable. Reopen this canvas and try again.';
export const CANVAS_REQUEST_STOPPED = 'Canvas request stopped.';

/** The API "desktopCanvas". */
export function canvasApi(ipcRenderer: Ipc): Api {
  const canvasCall =
    (channel: string) =>
    async (...args: unknown[]): Promise<unknown> => {
      let reply: unknown;
      try {
        reply = await ipcRenderer.invoke(channel, ...args);
      } catch {
        throw new Error(CANVAS_BRIDGE_FAILED);
      }
      const answer = isLooseObject(reply) ? reply : {};
      if (answer.cancelled === true) throw new DOMException(CANVAS_REQUEST_STOPPED, 'AbortError');
      if (answer.ok === false) {
        const problem = isLooseObject(answer.problem) ? answer.problem : {};
        const part = (key: string): string => String(problem[key] ?? '');
        throw new Error(
          `[${part('code')}] ${part('message')}\n\n[Details]\nIncident: ${part('incidentId')}\nTime: ${part('occurredAt')}\n` +
            `Operation: ${part('operation')}\nDesktop: ${part('version')}\nReproduce: open the same section canvas and repeat this action.`,
        );
      }
      return answer.value;
    };
  const canvas: Api = {};
  for (const name of ['status', 'brandContext', 'models', 'generate', 'previewLink', 'cancel']) canvas[name] = canvasCall(`canvas:${kebab(name)}`);
  return canvas;
}
