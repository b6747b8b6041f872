// Checks of the work that the local service reports for the chat agent and the MCP integration:
// agent build runs with their tasks and page holds, the MCP connection state, and external work.
// The page shows none of it before it passes. Lengths are counted in UTF-16 code units here.
import { hasExactKeys, isLooseObject, type Plain } from '../checks/value';
import { BRAND_GUIDE_SECTIONS } from './shared';

const SHORT_ID = /^[A-Za-z0-9-]{1,64}$/;
const DIGEST = /^[0-9a-f]{64}$/;
const PAGE_PATH = /^src\/pages\/(?:[a-z0-9-]+\/)*[a-z0-9-]+\.astro$/;
const COMPONENT_PATH = /^src\/components\/(?:[A-Za-z0-9-]+\/)*[A-Za-z0-9-]+\.astro$/;
const PATH_MAX = 240;

const isShortId = (value: unknown): value is string => typeof value === 'string' && SHORT_ID.test(value);
const isDigest = (value: unknown): value is string => typeof value === 'string' && DIGEST.test(value);
const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;
const isBoolean = (value: unknown): value is boolean => typeof value === 'boolean';

function isText(value: unknown, max: number): value is string {
  return typeof value === 'string' && value.length <= max && !value.includes('\0');
}

function isPagePath(value: unknown): value is string {
  return typeof value === 'string' && value.length <= PATH_MAX && PAGE_PATH.test(value);
}

function isComponentPath(value: unknown): value is string {
  return typeof value === 'string' && value.length <= PATH_MAX && COMPONENT_PATH.test(value);
}

const has = (value: Plain, key: string): boolean => Object.hasOwn(value, key);
const oneOf = <T extends string>(value: unknown, names: readonly T[]): value is T => names.includes(value as T);

const COLORS = ['blue', 'mint', 'pink', 'orange'] as const;

function actor(value: unknown): Plain | undefined {
  if (!isLooseObject(value) || !isShortId(value.id) || !isText(value.name, 40) || !oneOf(value.color, COLORS)) return undefined;
  return { id: value.id, name: value.name, color: value.color };
}

function usage(value: unknown): Plain | undefined {
  if (!isLooseObject(value) || !hasExactKeys(value, ['tokens', 'costUsd'])) return undefined;
  const { tokens, costUsd } = value;
  if (tokens !== null && !isCount(tokens)) return undefined;
  if (costUsd !== null && !(typeof costUsd === 'number' && Number.isFinite(costUsd) && costUsd >= 0)) return undefined;
  return { tokens, costUsd };
}

const HOLD_REASONS = ['manual', 'preview'] as const;
const MAX_HOLDS = 128;

/** A list of page holds, normalised, or nothing. No page may be held twice for the same reason. */
export function holdList(value: unknown): Plain[] | undefined {
  if (!Array.isArray(value) || value.length > MAX_HOLDS) return undefined;
  const seen = new Set<string>();
  const holds: Plain[] = [];
  for (const hold of value as unknown[]) {
    if (!isLooseObject(hold) || !hasExactKeys(hold, ['pageId', 'reason', 'since'])) return undefined;
    if (!isPagePath(hold.pageId) || !oneOf(hold.reason, HOLD_REASONS) || !isCount(hold.since)) return undefined;
    const key = `${hold.reason}\n${hold.pageId}`;
    if (seen.has(key)) return undefined;
    seen.add(key);
    holds.push({ pageId: hold.pageId, reason: hold.reason, since: hold.since });
  }
  return holds;
}

const TASK_STATES = [
  'queued',
  'running',
  'awaiting-review',
  'committing',
  'verifying',
  'waiting-human',
  'succeeded',
  'failed',
  'cancelled',
  'interrupted',
] as const;
const TASK_STAGES = ['flow', 'catalogue', 'page', 'review'] as const;
const MAX_SAVED_FILES = 65;

function savedFiles(value: unknown, keyValid: (key: string) => boolean): Plain | undefined {
  if (!isLooseObject(value)) return undefined;
  const keys = Object.keys(value);
  if (keys.length > MAX_SAVED_FILES) return undefined;
  const copy: Plain = {};
  for (const key of keys) {
    if (!keyValid(key) || !isDigest(value[key])) return undefined;
    copy[key] = value[key];
  }
  return copy;
}

const isTaskFileKey = (key: string): boolean =>
  key.length <= PATH_MAX && key.startsWith('src/') && key.length > 4 && !key.includes('..') && !key.includes('\\');

/** An agent task, normalised to its listed members in their order, or nothing. */
export function agentTask(value: unknown): Plain | undefined {
  if (!isLooseObject(value) || !isShortId(value.id)) return undefined;
  const who = actor(value.actor);
  if (!who) return undefined;
  if (value.pageId !== '*' && !isPagePath(value.pageId)) return undefined;
  if (!isText(value.title, 200) || !isText(value.purpose, 5_000) || !isText(value.action, 300)) return undefined;
  if (!oneOf(value.state, TASK_STATES) || !oneOf(value.stage, TASK_STAGES)) return undefined;
  for (const key of ['startedAt', 'finishedAt']) if (has(value, key) && !isCount(value[key])) return undefined;
  for (const key of ['error', 'checkpoint']) if (has(value, key) && !isText(value[key], 1_000)) return undefined;
  if (has(value, 'editId') && !isShortId(value.editId)) return undefined;
  const spent = has(value, 'usage') ? usage(value.usage) : undefined;
  if (has(value, 'usage') && !spent) return undefined;
  for (const key of ['nativeVerified', 'visualReviewed', 'sourceSaved']) if (has(value, key) && !isBoolean(value[key])) return undefined;
  const files = has(value, 'savedFiles') ? savedFiles(value.savedFiles, isTaskFileKey) : undefined;
  if (has(value, 'savedFiles') && !files) return undefined;

  const task: Plain = {
    id: value.id,
    actor: who,
    pageId: value.pageId,
    title: value.title,
    purpose: value.purpose,
    state: value.state,
    stage: value.stage,
    action: value.action,
  };
  for (const key of ['error', 'editId', 'checkpoint', 'startedAt', 'finishedAt']) if (has(value, key)) task[key] = value[key];
  if (spent) task.usage = spent;
  for (const key of ['nativeVerified', 'visualReviewed', 'sourceSaved']) if (has(value, key)) task[key] = value[key];
  if (files) task.savedFiles = files;
  return task;
}

const RUN_PHASES = ['planning', 'building', 'completed', 'needs-attention', 'stopped', 'interrupted'] as const;
const MAX_RUN_TASKS = 9;

/** An agent build run, normalised, or nothing. Its first task covers the whole project ("*"). */
export function agentRun(value: unknown): Plain | undefined {
  if (!isLooseObject(value) || value.version !== 1) return undefined;
  if (!isShortId(value.id) || !isShortId(value.projectId) || !isShortId(value.conversationId)) return undefined;
  if (!isText(value.model, 180) || !isCount(value.sequence) || !isCount(value.startedAt) || !isText(value.message, 10_000)) return undefined;
  if (!oneOf(value.phase, RUN_PHASES)) return undefined;
  const spent = usage(value.usage);
  const holds = holdList(value.holds);
  if (!spent || !holds) return undefined;
  const tasks = value.tasks;
  if (!Array.isArray(tasks) || tasks.length < 1 || tasks.length > MAX_RUN_TASKS) return undefined;
  const copies: Plain[] = [];
  const ids = new Set<unknown>();
  const pages = new Set<unknown>();
  for (const [index, task] of (tasks as unknown[]).entries()) {
    const copy = agentTask(task);
    if (!copy || (index === 0) !== (copy.pageId === '*') || ids.has(copy.id) || pages.has(copy.pageId)) return undefined;
    ids.add(copy.id);
    pages.add(copy.pageId);
    copies.push(copy);
  }
  if (has(value, 'finishedAt') && !isCount(value.finishedAt)) return undefined;
  const run: Plain = {
    version: 1,
    id: value.id,
    projectId: value.projectId,
    conversationId: value.conversationId,
    model: value.model,
    sequence: value.sequence,
    startedAt: value.startedAt,
    message: value.message,
    phase: value.phase,
    usage: spent,
    holds,
    tasks: copies,
  };
  if (has(value, 'finishedAt')) run.finishedAt = value.finishedAt;
  return run;
}

const MCP_ENDPOINT = /^http:\/\/127\.0\.0\.1:[0-9]{1,5}\/mcp$/;
const MCP_ERROR_CODE = /^QM-MCP-[A-Z-]+$/;
const MCP_STATUSES = ['off', 'ready', 'attention'] as const;

/** The MCP connection state; members beyond the listed ones are allowed. */
export function mcpState(value: unknown): boolean {
  if (!isLooseObject(value)) return false;
  const { generation, enabled, status, endpoint, error, errorCode, lastRequestAt } = value;
  return (
    isCount(generation) &&
    isBoolean(enabled) &&
    oneOf(status, MCP_STATUSES) &&
    (endpoint === null || (typeof endpoint === 'string' && MCP_ENDPOINT.test(endpoint))) &&
    (error === null || isText(error, 2_000)) &&
    (errorCode === null || (typeof errorCode === 'string' && MCP_ERROR_CODE.test(errorCode))) &&
    (lastRequestAt === null || isText(lastRequestAt, 40))
  );
}

const CREATORS = ['brief', 'research', 'brand', 'component', 'page'] as const;
type Creator = (typeof CREATORS)[number];

/** Creators that write a project file of their own. */
export function isPageCreator(creator: unknown): boolean {
  return creator === 'component' || creator === 'page';
}

const BRAND_SECTIONS = ['identity', ...Object.keys(BRAND_GUIDE_SECTIONS)];
const MAX_TARGETS = 64;
const MAX_MANUAL_TARGETS = 512;

function target(value: unknown): Plain | undefined {
  if (!isLooseObject(value) || !hasExactKeys(value, ['taskId', 'creator'], ['file', 'section'])) return undefined;
  const { creator } = value;
  if (!isShortId(value.taskId) || !oneOf(creator, CREATORS)) return undefined;
  if (creator === 'component' || creator === 'page') {
    const fileValid = creator === 'component' ? isComponentPath(value.file) : isPagePath(value.file);
    return fileValid && !has(value, 'section') ? value : undefined;
  }
  if (has(value, 'file')) return undefined;
  if (creator === 'brand') return !has(value, 'section') || BRAND_SECTIONS.includes(value.section as string) ? value : undefined;
  return has(value, 'section') ? undefined : value;
}

const isManualTarget = (value: unknown): boolean =>
  isText(value, PATH_MAX) && value.startsWith('src/') && !value.includes('..') && !value.includes('\\');

const EXTERNAL_PHASES = ['building', 'completed', 'needs-attention', 'stopped', 'interrupted'] as const;
const EXTERNAL_TASK_STATES = ['running', 'succeeded', 'failed', 'cancelled', 'interrupted'] as const;
const EXTERNAL_TASK_STAGES = ['flow', 'page', 'review'] as const;
const EXTERNAL_FILE_KEY = /^src\/[A-Za-z0-9_./-]+$/;

function externalFileKey(creator: Creator): (key: string) => boolean {
  if (creator === 'brand') return (key) => key === 'brand/brand.json';
  if (creator === 'component' || creator === 'page') return (key) => EXTERNAL_FILE_KEY.test(key) && !key.includes('..');
  return (key) => key === '.quillmere/flows/site.json';
}

function externalTask(value: unknown, of: Plain): boolean {
  if (!isLooseObject(value) || !isShortId(value.id) || !actor(value.actor)) return false;
  const creator = of.creator as Creator;
  if (value.pageId !== (isPageCreator(creator) ? of.file : '*')) return false;
  if (!isText(value.title, 200) || !isText(value.purpose, 5_000) || !isText(value.action, 300)) return false;
  if (!oneOf(value.state, EXTERNAL_TASK_STATES) || !oneOf(value.stage, EXTERNAL_TASK_STAGES) || !isCount(value.startedAt)) return false;
  if (has(value, 'finishedAt') && !isCount(value.finishedAt)) return false;
  if (has(value, 'error') && !isText(value.error, 1_000)) return false;
  if (has(value, 'editId') && !isShortId(value.editId)) return false;
  if (!isBoolean(value.sourceSaved) || !isBoolean(value.nativeVerified) || value.visualReviewed !== false) return false;
  if (has(value, 'checkpoint') && !isDigest(value.checkpoint)) return false;
  if (value.nativeVerified && (creator !== 'page' || value.sourceSaved !== true || !has(value, 'checkpoint'))) return false;
  return !has(value, 'savedFiles') || savedFiles(value.savedFiles, externalFileKey(creator)) !== undefined;
}

function externalRun(value: unknown, project: unknown, targets: Plain[]): boolean {
  if (!isLooseObject(value) || value.version !== 1 || !isShortId(value.id) || value.projectId !== project) return false;
  if (!isShortId(value.conversationId) || value.model !== 'external-mcp') return false;
  if (!isCount(value.sequence) || !isCount(value.startedAt) || !isText(value.message, 10_000)) return false;
  if (!oneOf(value.phase, EXTERNAL_PHASES)) return false;
  if (has(value, 'finishedAt') && !isCount(value.finishedAt)) return false;
  const spent = usage(value.usage);
  if (!spent || spent.tokens !== null || spent.costUsd !== null || !holdList(value.holds)) return false;
  const tasks = value.tasks;
  if (!Array.isArray(tasks) || tasks.length < 1 || tasks.length > MAX_TARGETS || tasks.length !== targets.length) return false;
  const ids = new Set<unknown>();
  for (const task of tasks as unknown[]) {
    const id = isLooseObject(task) ? task.id : undefined;
    const of = targets.find((candidate) => candidate.taskId === id);
    if (!of || ids.has(id) || !externalTask(task, of)) return false;
    ids.add(id);
  }
  return true;
}

/** A report of the work an MCP client carries out on the project. */
export function externalWork(value: unknown): boolean {
  if (!isLooseObject(value)) return false;
  const { project, state } = value;
  if (project !== null && !isDigest(project)) return false;
  if (!Array.isArray(value.targets) || value.targets.length > MAX_TARGETS) return false;
  const targets: Plain[] = [];
  for (const candidate of value.targets as unknown[]) {
    const checked = target(candidate);
    if (!checked || targets.some((other) => other.taskId === checked.taskId)) return false;
    targets.push(checked);
  }
  if (!isLooseObject(state)) return false;
  const availability = state.availability;
  if (!isLooseObject(availability) || !isBoolean(availability.available)) return false;
  if (has(availability, 'reason') && !isText(availability.reason, 1_000)) return false;
  if (!holdList(state.holds)) return false;
  if (has(state, 'manualTargets')) {
    const manual = state.manualTargets;
    if (!Array.isArray(manual) || manual.length > MAX_MANUAL_TARGETS || !manual.every(isManualTarget)) return false;
  }
  if (state.run === null) return targets.length === 0;
  return isDigest(project) && externalRun(state.run, project, targets);
}
