import { describe, expect, it } from 'vitest';
import { agentRun, agentTask, externalWork, holdList, isPageCreator, mcpState } from '../src/contract/agent';
import {
  inspectorWidth,
  isMenuCommand,
  isSkillsDisconnected,
  MENU_COMMANDS,
  notificationBadge,
  projectFolderName,
  projectTitleProblem,
  skillsErrorText,
  SKILLS_RECONNECT_MESSAGE,
} from '../src/contract/shared';

function fnv(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 16777619) >>> 0;
  return hash.toString(36).padStart(7, '0');
}

describe('the shared contract', () => {
  it.each([
    ['Café Crème', 'cafe-creme'],
    ['Straße', 'strasse'],
    ['CON', 'con-project'],
    ['lpt1', 'lpt1-project'],
    ['com10', 'com10'],
    ['  My  Site!! ', 'my-site'],
    ['ﬁle', 'file'],
    ['', ''],
    ['   ', ''],
  ])('the folder name of %j is %j', (title, name) => {
    expect(projectFolderName(title)).toBe(name);
  });

  it('a title of punctuation only gives "project-" and a 7-character hash', () => {
    expect(projectFolderName('!!!')).toBe(`project-${fnv('!!!')}`);
    expect(fnv('!!!')).toHaveLength(7);
  });

  it('a title of 70 letters gives its first 55 letters, "-" and the hash', () => {
    const title = 'a'.repeat(70);
    expect(projectFolderName(title)).toBe(`${'a'.repeat(55)}-${fnv(title)}`);
  });

  it('a long name cut at a hyphen loses the hyphen before the hash', () => {
    const title = `${'a'.repeat(54)} ${'b'.repeat(20)}`;
    expect(projectFolderName(title)).toBe(`${'a'.repeat(54)}-${fnv(title)}`);
  });

  it('the hash is over the trimmed title', () => {
    expect(projectFolderName('  ?? ')).toBe(`project-${fnv('??')}`);
  });

  it.each([
    [100, '99+'],
    [99, '99'],
    [1, '1'],
    [0, undefined],
    [-3, undefined],
    [Number.NaN, undefined],
  ])('notification badge of %s is %s', (count, badge) => {
    expect(notificationBadge(count)).toBe(badge);
  });

  it.each([
    [true, true, 0],
    [true, false, 0],
    [false, true, 380],
    [false, false, 300],
  ])('inspector width (collapsed %s, agent panel %s) is %s', (collapsed, open, width) => {
    expect(inspectorWidth(collapsed, open)).toBe(width);
  });

  it.each([
    [5, 'Enter a project title.'],
    ['  ', 'Enter a project title.'],
    ['a'.repeat(16_385), 'This title is too long to save. Use a shorter title.'],
    ['a'.repeat(16_384), undefined],
    ['Site', undefined],
  ])('project title problem %#', (title, problem) => {
    expect(projectTitleProblem(title)).toBe(problem);
  });

  it('menu commands are the 10 actions then the 10 sections in menu order', () => {
    expect(MENU_COMMANDS).toEqual([
      'new-project', 'open-project', 'settings', 'projects', 'toggle-sidebar', 'reload-plotweave', 'integrations', 'mcp', 'diagnose', 'docs',
      'project', 'view-site', 'plotweave', 'collections', 'catalogue', 'islands', 'brand-guide', 'git', 'skills-tools', 'cms-export',
    ]);
    expect(isMenuCommand('reload-plotweave')).toBe(true);
    expect(isMenuCommand('zoom-in')).toBe(false);
    expect(isMenuCommand('toString')).toBe(false);
  });

  it.each([
    [new Error(SKILLS_RECONNECT_MESSAGE), true, SKILLS_RECONNECT_MESSAGE],
    [new Error('This Skills view expired. Refresh before continuing.'), true, SKILLS_RECONNECT_MESSAGE],
    [new Error("Error invoking: No handler registered for 'desktop:skills:library'"), true, SKILLS_RECONNECT_MESSAGE],
    [new Error("No handler registered for 'desktop:skills:reconnect'"), true, SKILLS_RECONNECT_MESSAGE],
    [new Error("No handler registered for 'desktop:agent:state'"), false, "No handler registered for 'desktop:agent:state'"],
    [new Error('disk full'), false, 'disk full'],
    ['text', false, 'Skills is unavailable.'],
  ])('skills error %#', (error, disconnected, text) => {
    expect(isSkillsDisconnected(error)).toBe(disconnected);
    expect(skillsErrorText(error)).toBe(text);
  });
});

const actor = { id: 'agent-1', name: 'Builder', color: 'mint' };
const usage = { tokens: null, costUsd: 0.25 };
function task(changes: Record<string, unknown> = {}) {
  return { id: 't1', actor, pageId: '*', title: 'Plan', purpose: 'p', state: 'running', stage: 'flow', action: 'a', ...changes };
}
function run(changes: Record<string, unknown> = {}) {
  return {
    version: 1, id: 'r1', projectId: 'p1', conversationId: 'c1', model: 'm', sequence: 3, startedAt: 10, message: '', phase: 'building',
    usage, holds: [], tasks: [task(), task({ id: 't2', pageId: 'src/pages/index.astro' })], ...changes,
  };
}

describe('agent payloads', () => {
  const hold = (pageId: string, reason: string) => ({ pageId, reason, since: 1 });
  it.each([
    [[hold('src/pages/a.astro', 'manual'), hold('src/pages/a.astro', 'manual')], false],
    [[hold('src/pages/a.astro', 'manual'), hold('src/pages/a.astro', 'preview')], true],
    [[hold('src/pages/blog/post-1.astro', 'manual')], true],
    [[hold('src/pages/A.astro', 'manual')], false],
    [[hold('src/pages/a.md', 'manual')], false],
    [[{ ...hold('src/pages/a.astro', 'manual'), extra: 1 }], false],
    [Array.from({ length: 129 }, (_, i) => hold(`src/pages/p${i}.astro`, 'manual')), false],
  ])('hold list %#', (value, expected) => {
    expect(holdList(value) !== undefined).toBe(expected);
  });

  it('a task is normalised to its listed members in order', () => {
    const copy = agentTask({ extra: 1, usage, ...task({ sourceSaved: true, error: 'e' }) });
    expect(Object.keys(copy!)).toEqual(['id', 'actor', 'pageId', 'title', 'purpose', 'state', 'stage', 'action', 'error', 'usage', 'sourceSaved']);
  });

  it.each([
    ['usage without costUsd', task({ usage: { tokens: 5 } }), false],
    ['usage {tokens null, costUsd 0.25}', task({ usage }), true],
    ['a negative cost', task({ usage: { tokens: 1, costUsd: -1 } }), false],
    ['a fractional count', task({ startedAt: 1.5 }), false],
    ['a title of 201 characters', task({ title: 't'.repeat(201) }), false],
    ['a NUL in the purpose', task({ purpose: 'a\0' }), false],
    ['an unknown state', task({ state: 'done' }), false],
    ['saved files with a parent path', task({ savedFiles: { 'src/../x': 'a'.repeat(64) } }), false],
    ['saved files with a digest', task({ savedFiles: { 'src/pages/index.astro': 'a'.repeat(64) } }), true],
    ['an actor colour outside the list', task({ actor: { ...actor, color: 'red' } }), false],
  ])('task with %s: %s', (_name, value, expected) => {
    expect(agentTask(value) !== undefined).toBe(expected);
  });

  it.each([
    ['a valid run', run(), true],
    ['a first task with a page path', run({ tasks: [task({ pageId: 'src/pages/a.astro' })] }), false],
    ['a second task with pageId "*"', run({ tasks: [task(), task({ id: 't2' })] }), false],
    ['two tasks with one id', run({ tasks: [task(), task({ pageId: 'src/pages/a.astro' })] }), false],
    ['10 tasks', run({ tasks: [task(), ...Array.from({ length: 9 }, (_, i) => task({ id: `t${i + 2}`, pageId: `src/pages/p${i}.astro` }))] }), false],
    ['no tasks', run({ tasks: [] }), false],
    ['version 2', run({ version: 2 }), false],
    ['finishedAt', run({ finishedAt: 20 }), true],
  ])('run with %s: %s', (_name, value, expected) => {
    expect(agentRun(value) !== undefined).toBe(expected);
  });

  it('a normalised run ends with finishedAt', () => {
    expect(Object.keys(agentRun(run({ finishedAt: 20 }))!).at(-1)).toBe('finishedAt');
  });
});

describe('MCP state', () => {
  const state = { generation: 1, enabled: true, status: 'ready', endpoint: 'http://127.0.0.1:4820/mcp', error: null, errorCode: null, lastRequestAt: null, more: 1 };
  it.each([
    ['a valid state with another member', state, true],
    ['no endpoint', { ...state, endpoint: null }, true],
    ['another host', { ...state, endpoint: 'http://localhost:4820/mcp' }, false],
    ['no port', { ...state, endpoint: 'http://127.0.0.1/mcp' }, false],
    ['a six-digit port', { ...state, endpoint: 'http://127.0.0.1:123456/mcp' }, false],
    ['https', { ...state, endpoint: 'https://127.0.0.1:4820/mcp' }, false],
    ['an error code', { ...state, errorCode: 'QM-MCP-PORT-BUSY' }, true],
    ['a lower-case error code', { ...state, errorCode: 'QM-MCP-busy' }, false],
    ['a missing member', { ...state, lastRequestAt: undefined }, false],
  ])('%s: %s', (_name, value, expected) => {
    expect(mcpState(value)).toBe(expected);
  });
});

describe('external work', () => {
  const project = 'c'.repeat(64);
  const pageTarget = { taskId: 'p1', creator: 'page', file: 'src/pages/index.astro' };
  const externalTask = (changes: Record<string, unknown> = {}) => ({
    id: 'p1', actor, pageId: 'src/pages/index.astro', title: 't', purpose: 'p', action: 'a', state: 'running', stage: 'page', startedAt: 1,
    sourceSaved: false, nativeVerified: false, visualReviewed: false, ...changes,
  });
  const externalRun = (changes: Record<string, unknown> = {}) => ({
    version: 1, id: 'r', projectId: project, conversationId: 'c', model: 'external-mcp', sequence: 1, startedAt: 1, message: '', phase: 'building',
    usage: { tokens: null, costUsd: null }, holds: [], tasks: [externalTask()], ...changes,
  });
  const report = (changes: Record<string, unknown> = {}, run: unknown = externalRun()) => ({
    project, targets: [pageTarget], state: { availability: { available: true }, holds: [], run }, ...changes,
  });

  it.each([
    ['a valid report', report(), true],
    ['no run and no targets', report({ project: null, targets: [] }, null), true],
    ['a run but no project digest', report({ project: null }), false],
    ['run null and one target', report({}, null), false],
    ['a task for a component target verified natively', report(
      { targets: [{ taskId: 'p1', creator: 'component', file: 'src/components/Hero.astro' }] },
      externalRun({ tasks: [externalTask({ pageId: 'src/components/Hero.astro', nativeVerified: true, sourceSaved: true, checkpoint: project })] }),
    ), false],
    ['a page task verified natively with its checkpoint', report({}, externalRun({ tasks: [externalTask({ nativeVerified: true, sourceSaved: true, checkpoint: project })] })), true],
    ['a page task verified natively without a checkpoint', report({}, externalRun({ tasks: [externalTask({ nativeVerified: true, sourceSaved: true })] })), false],
    ['a task reviewed visually', report({}, externalRun({ tasks: [externalTask({ visualReviewed: true })] })), false],
    ['a brand target with a guide section', report({ targets: [{ taskId: 'p1', creator: 'brand', section: 'tone_of_voice' }] },
      externalRun({ tasks: [externalTask({ pageId: '*', savedFiles: { 'brand/brand.json': project } })] })), true],
    ['a brand target with another section', report({ targets: [{ taskId: 'p1', creator: 'brand', section: 'layout' }] },
      externalRun({ tasks: [externalTask({ pageId: '*' })] })), false],
    ['a brief target with a file', report({ targets: [{ taskId: 'p1', creator: 'brief', file: 'src/pages/a.astro' }] }), false],
    ['a target with another member', report({ targets: [{ ...pageTarget, extra: 1 }] }), false],
    ['a run with usage tokens', report({}, externalRun({ usage: { tokens: 3, costUsd: null } })), false],
    ['a run of another project', report({}, externalRun({ projectId: 'd'.repeat(64) })), false],
    ['a task without a target', report({}, externalRun({ tasks: [externalTask({ id: 'p2' })] })), false],
    ['manual targets outside src/', report({ state: { availability: { available: true }, holds: [], run: externalRun(), manualTargets: ['public/a'] } }), false],
  ])('%s: %s', (_name, value, expected) => {
    expect(externalWork(value)).toBe(expected);
  });

  it.each([
    ['component', true],
    ['page', true],
    ['brand', false],
  ])('%s is a page creator: %s', (creator, expected) => {
    expect(isPageCreator(creator)).toBe(expected);
  });
});
