// The checks of values that the native side hands the preload's listeners: what does not pass
// never reaches the page.
import { projectTitleProblem } from '../../contract/shared';
import { hasExactKeys, isLooseObject, isPlainDataObject } from '../../checks/value';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const DIGEST = /^[0-9a-f]{64}$/;
const DIAGNOSTIC_CODE = /^QM-[A-Z0-9-]{3,97}$/;
const MANUAL_TARGET = /^(?:src|public)\/[A-Za-z0-9_./-]+$/;
const TOUCHPOINTS = ['project', 'brand-guide', 'components', 'islands', 'plotweave', 'collections'];
const STARTERS = ['empty', 'tambel', 'dravin'];

function textOf(value: unknown, min: number, max: number): value is string {
  return typeof value === 'string' && value.length >= min && value.length <= max;
}

const isPositiveInteger = (value: unknown): boolean => Number.isSafeInteger(value) && (value as number) > 0;
const isUuid = (value: unknown): boolean => typeof value === 'string' && UUID.test(value);
const isDigest = (value: unknown): boolean => typeof value === 'string' && DIGEST.test(value);

/** A diagnostic of the chat agent that may be shown: exactly its seven members, each well formed. */
export function isAgentDiagnostic(value: unknown): boolean {
  if (!isLooseObject(value) || !hasExactKeys(value, ['code', 'retryable', 'details', 'incidentId', 'occurredAt', 'operation', 'title'])) return false;
  const { code, retryable, details, incidentId, occurredAt, operation, title } = value;
  return (
    typeof code === 'string' &&
    code.length <= 100 &&
    DIAGNOSTIC_CODE.test(code) &&
    typeof retryable === 'boolean' &&
    textOf(details, 1, 16_000) &&
    textOf(incidentId, 1, 100) &&
    textOf(occurredAt, 1, 50) &&
    !Number.isNaN(Date.parse(occurredAt)) &&
    textOf(operation, 1, 80) &&
    textOf(title, 1, 200)
  );
}

export function isNavigationRequest(value: unknown): boolean {
  if (!isPlainDataObject(value) || !hasExactKeys(value, ['id', 'token', 'project', 'touchpoint', 'expiresAt'], ['focus'])) return false;
  if (!isUuid(value.id) || !isDigest(value.token) || !isDigest(value.project)) return false;
  if (!TOUCHPOINTS.includes(value.touchpoint as string) || !isPositiveInteger(value.expiresAt)) return false;
  return !Object.hasOwn(value, 'focus') || ((value.focus === 'brief' || value.focus === 'references') && value.touchpoint === 'project');
}

export function isInspectionRequest(value: unknown): boolean {
  return (
    isPlainDataObject(value) &&
    hasExactKeys(value, ['id', 'token', 'project', 'screenshot']) &&
    isUuid(value.id) &&
    isDigest(value.token) &&
    isDigest(value.project) &&
    typeof value.screenshot === 'boolean'
  );
}

export function isProjectSetup(value: unknown): boolean {
  if (value === null) return true;
  return (
    isLooseObject(value) &&
    hasExactKeys(value, ['expiresAt', 'id', 'starter', 'title', 'token']) &&
    isUuid(value.id) &&
    isDigest(value.token) &&
    projectTitleProblem(value.title) === undefined &&
    STARTERS.includes(value.starter as string) &&
    isPositiveInteger(value.expiresAt)
  );
}

export function isManualTargets(value: unknown): boolean {
  return (
    Array.isArray(value) &&
    value.length <= 2_000 &&
    value.every((entry) => typeof entry === 'string' && entry.length <= 240 && MANUAL_TARGET.test(entry) && !entry.includes('..'))
  );
}
