// The chat agent's API: its replies carry diagnostics, which go to the page's diagnostic listeners,
// and a call the bridge refuses becomes a diagnostic of its own.
import { agentRun, holdList } from '../../contract/agent';
import { isLooseObject } from '../../checks/value';
import { kebab, type Api, type Ipc, type Listen } from './calls';
import { isAgentDiagnostic, isManualTargets } from './checks';

const AGENT_BRIDGE_TITLE = 'Desktop could not complete the chat request.';
const AGENT_BRIDGE_DETAILS =
  'The chat bridge rejected the request before returning a result. Reproduce the reported operation in the same project. Keep unsaved drafts and restart Desktop to reconnect its chat bridge. Raw IPC exceptions and request data are excluded.';

/** The API "desktopAgent". */
export function agentApi(ipcRenderer: Ipc, listen: Listen): Api {
  const diagnosticListeners = new Set<(diagnostic: unknown) => void>();
  const reportDiagnostic = (diagnostic: unknown): void => {
    if (!isAgentDiagnostic(diagnostic)) return;
    for (const listener of [...diagnosticListeners]) {
      try {
        listener(diagnostic);
      } catch {
        // A listener that fails must not keep the others, or the reply, from their turn.
      }
    }
  };
  const agentCall =
    (channel: string, shape: (...args: unknown[]) => unknown[] = (...args) => args) =>
    async (...args: unknown[]): Promise<unknown> => {
      let reply: unknown;
      try {
        reply = await ipcRenderer.invoke(channel, ...shape(...args));
      } catch {
        const diagnostic = {
          code: 'QM-AGENT-BRIDGE-FAILED',
          retryable: false,
          details: AGENT_BRIDGE_DETAILS,
          incidentId: crypto.randomUUID(),
          occurredAt: new Date().toISOString(),
          operation: channel.slice('desktop:agent:'.length),
          title: AGENT_BRIDGE_TITLE,
        };
        reportDiagnostic(diagnostic);
        return { ok: false, error: AGENT_BRIDGE_TITLE, diagnostic };
      }
      if (isLooseObject(reply) && reply.ok === false) reportDiagnostic(reply.diagnostic);
      if (channel === 'desktop:agent:checklist' && isLooseObject(reply) && reply.ok === true) {
        const value = reply.value;
        const diagnostics = isLooseObject(value) ? value.diagnostics : undefined;
        if (Array.isArray(diagnostics)) for (const diagnostic of diagnostics) reportDiagnostic(diagnostic);
      }
      return reply;
    };
  const agentMethods: (string | readonly [string, string])[] = [
    'buildState',
    'buildAction',
    'buildHold',
    ['attachFile', 'attach'],
    ['attachCanvasContext', 'attach-canvas'],
    'attachmentPreview',
    'removeAttachment',
    'assetPreview',
    ['claimNavigation', 'navigation-claim'],
    ['finishNavigation', 'navigation-finish'],
    ['inputOptions', 'inputs'],
    'flowContext',
    'checklist',
    ['openSetup', 'setup'],
    ['getState', 'state'],
    'connect',
    'disconnect',
    'models',
    'providerModels',
    ['saveProfile', 'profile'],
    ['openConversation', 'open'],
    ['releaseTarget', 'release'],
    'history',
    ['saveDraft', 'draft'],
    'send',
    'edit',
    'stop',
    ['setPanelOpen', 'panel'],
  ];
  const agent: Api = {};
  for (const method of agentMethods) {
    const [name, rest] = typeof method === 'string' ? [method, kebab(method)] : method;
    agent[name] = agentCall(`desktop:agent:${rest}`);
  }
  agent.openTarget = agentCall('desktop:agent:target', (target: unknown, fresh: unknown = false) => [{ target, fresh }]);
  agent.onDiagnostic = (listener: unknown): (() => void) => {
    if (typeof listener !== 'function') throw new TypeError('A diagnostic listener is required.');
    const entry = (diagnostic: unknown): void => (listener as (d: unknown) => void)(diagnostic);
    diagnosticListeners.add(entry);
    return () => diagnosticListeners.delete(entry);
  };
  agent.onBuild = listen('desktop:agent:build-changed', 'A build listener is required.', (listener, args) => {
    const build = args[0];
    if (!isLooseObject(build) || !isLooseObject(build.availability) || typeof build.availability.available !== 'boolean') return;
    const holds = holdList(build.holds);
    const run = agentRun(build.run);
    if (!holds || !run) return;
    const hasManual = Object.hasOwn(build, 'manualTargets');
    if (hasManual && !isManualTargets(build.manualTargets)) return;
    listener({ availability: build.availability, holds, run, ...(hasManual ? { manualTargets: build.manualTargets } : {}) });
  });
  agent.onConversation = listen('desktop:agent:changed', 'A conversation listener is required.', (listener, args) => {
    const conversation = args[0];
    const messages = isLooseObject(conversation) ? conversation.messages : undefined;
    if (Array.isArray(messages)) {
      for (const message of messages) if (isLooseObject(message) && message.status === 'error') reportDiagnostic(message.diagnostic);
    }
    listener(conversation);
  });
  return agent;
}
