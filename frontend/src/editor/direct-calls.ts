// The two service calls the editor makes on the raw connection without a page API: Walk recording
// and the draft Play that measures an island for the stage.
import { hasExactKeys, isIdentifier, isLooseObject, isText } from '../checks/value';
import { isOk, type RawHost } from '../transport';
import { PLOTWEAVE_WALK, SCHEMATIC_PLAY_DRAFT, postDirect } from './commands';
import { pageDiagnostic, type PageDiagnostic, type DiagnosticClock } from './diagnostics';
import type { BoardVersion } from './types';

export const WALK_REFERENCE_MISSING = 'Desktop did not return a Walk reference.';
export const PAN_NOT_MEASURED = 'The current Astro island could not be measured for Pan.';
export const DRAWING_NOT_MEASURED = 'The current Astro island could not be measured for drawing.';

// Longest Walk path, in UTF-8 bytes.
const WALK_PATH_MAX = 4_096;

export const BOOTSTRAP_TAGS = Object.freeze(['section', 'div', 'article', 'main', 'header', 'footer', 'aside'] as const);
const PROBE_GROUP = /^stage-probe-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export interface WalkReference {
  id: string;
  path: string;
}

/** Whether the native side records Walks: the call without arguments answers true. */
export async function walkAvailable(host: RawHost): Promise<boolean> {
  return (await postDirect(host, PLOTWEAVE_WALK, [])) === true;
}

/** Saves a plain JSON copy of the Walk; the answer must be exactly {id, path}. */
export async function saveWalk(host: RawHost, walk: unknown): Promise<WalkReference> {
  const answer = await postDirect(host, PLOTWEAVE_WALK, [walk]);
  if (!isLooseObject(answer) || !hasExactKeys(answer, ['id', 'path'])) throw new Error(WALK_REFERENCE_MISSING);
  const { id, path } = answer;
  if (!isIdentifier(id) || !isText(path, WALK_PATH_MAX) || !path.startsWith('/')) throw new Error(WALK_REFERENCE_MISSING);
  return { id, path };
}

/** The step of the Walk controls that failed: saving the Walk, or copying its reference. */
export type WalkStep = 'save' | 'copy';

/** The page diagnostic of a failed Walk step. */
export function walkDiagnostic(step: WalkStep, clock: DiagnosticClock): PageDiagnostic {
  return pageDiagnostic(clock, {
    code: 'QM-PLOTWEAVE-WALK',
    area: 'Plotweave',
    title: step === 'save' ? 'The Walk could not be saved.' : 'The Walk reference could not be copied.',
    details: 'Retry from the Walk controls in the canvas toolbar.',
    operation: `${step} Walk`,
    retryable: true,
  });
}

/** What the draft Play call needs to know of the stage it measures for. */
export interface PlayDraftRequest {
  pageId: string;
  draftId: string;
  board: BoardVersion;
  leaseId: string;
  /** The focused island. */
  islandId: string;
  pan: boolean;
  /** The stage draws over the preview webview itself. */
  overWebview: boolean;
}

/** The record of an island that the draft Play bootstrapped for drawing. */
export interface BootstrapRecord {
  id: string;
  sessionId: string;
  revision: string;
  groupId: string;
  tag: (typeof BOOTSTRAP_TAGS)[number];
}

/** The record of a Pan lease: the lease id with the board's session and revision. */
export interface PanRecord {
  id: string;
  sessionId: string;
  revision: string;
}

export function playDraftArgument(request: PlayDraftRequest): Record<string, unknown> {
  const { pageId, draftId, board, leaseId, islandId, pan, overWebview } = request;
  const stage: Record<string, unknown> = { id: leaseId, boardId: islandId };
  if (pan) stage.purpose = 'hand';
  const argument: Record<string, unknown> = { pageId, draftId, sessionId: board.sessionId, revision: board.revision };
  if (overWebview && !pan) argument.stageLeaseId = leaseId;
  argument.stage = stage;
  return argument;
}

function errorText(reply: unknown): string | undefined {
  if (!isLooseObject(reply) || reply.ok !== false) return undefined;
  const { error } = reply;
  if (typeof error === 'string' && error !== '') return error;
  if (isLooseObject(error) && typeof error.message === 'string' && error.message !== '') return error.message;
  return undefined;
}

function echoes(value: Record<string, unknown>, request: PlayDraftRequest): boolean {
  return value.id === request.leaseId && value.sessionId === request.board.sessionId && value.revision === request.board.revision;
}

/**
 * Calls the draft Play for the stage and checks its answer: in Pan mode the lease's record, else the
 * bootstrap record of the island. A refusal throws the service's words or the mode's sentence.
 */
export async function playDraft(host: RawHost, request: PlayDraftRequest): Promise<PanRecord | BootstrapRecord> {
  const reply = await postDirect(host, SCHEMATIC_PLAY_DRAFT, [playDraftArgument(request)]);
  const refused = new Error(errorText(reply) ?? (request.pan ? PAN_NOT_MEASURED : DRAWING_NOT_MEASURED));
  if (!isOk(reply) || !isLooseObject(reply.value)) throw refused;
  const value = reply.value;
  if (request.pan) {
    if (!hasExactKeys(value, ['id', 'sessionId', 'revision']) || !echoes(value, request)) throw refused;
    return { id: value.id as string, sessionId: value.sessionId as string, revision: value.revision as string };
  }
  if (!hasExactKeys(value, ['id', 'sessionId', 'revision', 'groupId', 'tag']) || !echoes(value, request)) throw refused;
  const { groupId, tag } = value;
  if (typeof groupId !== 'string' || !PROBE_GROUP.test(groupId) || !(BOOTSTRAP_TAGS as readonly unknown[]).includes(tag)) throw refused;
  return { id: request.leaseId, sessionId: request.board.sessionId, revision: request.board.revision, groupId, tag: tag as BootstrapRecord['tag'] };
}
