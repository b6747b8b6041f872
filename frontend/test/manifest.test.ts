// The page's copy of the manifest and every channel name the page uses, against the one source.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { ADOPTION_CHANNELS, CREATION_CHANNELS } from '../src/contract/project-creation';
import { EDITOR_CHANNELS } from '../src/contract/editor';
import { allowed, CHANNEL_MANIFEST } from '../src/contract/manifest';
import * as shared from '../src/contract/shared';
import * as tables from '../src/transport/tables';
import { TRANSFER_WRAPPERS } from '../src/transport';
import { CHANNEL_MANIFEST_TEXT } from '../generated/channels';

const source = JSON.parse(readFileSync(join(__dirname, '..', '..', 'src', 'contract', 'channels.json'), 'utf8')) as [string, Record<string, string[]>][];
const sourceMap = new Map(source);

describe('the page copy of the manifest', () => {
  it('holds exactly the entries of the one source, as compact JSON', () => {
    expect(CHANNEL_MANIFEST_TEXT).toBe(JSON.stringify(source));
    expect([...CHANNEL_MANIFEST]).toEqual(source);
    expect(CHANNEL_MANIFEST.size).toBe(415);
    expect(new TextEncoder().encode(CHANNEL_MANIFEST_TEXT).length).toBe(19_908);
  });

  it('answers for every grant of the source, and nothing else, for every class', () => {
    for (const [name, grants] of source) {
      for (const direction of ['invoke', 'send', 'event']) {
        for (const callerClass of ['shell', 'site-toast', 'preview-toolbar', 'internal'] as const) {
          expect(allowed(name, direction, callerClass)).toBe(grants[direction]?.includes(callerClass) ?? false);
        }
      }
    }
  });

  it.each([
    ['desktop:state', 'invoke', true],
    ['desktop:state', 'event', false],
    ['desktop:state-changed', 'event', true],
    ['desktop:diagnostics:site-toast-action', 'event', true],
    ['desktop:diagnostics:site-toast-action', 'send', false],
    ['desktop:diagnostics:render-site-toast', 'event', false],
    ['host:ready', 'event', false],
    ['shell-menu:state', 'send', true],
    ['shell-menu:state', 'invoke', false],
    ['stage:commit', 'event', false],
    ['frame:stage-inspect', 'invoke', false],
    ['native:place-preview', 'invoke', false],
    ['', 'invoke', false],
    ['desktop:state', 'constructor', false],
    ['desktop:state', '__proto__', false],
    ['desktop:state', 'hasOwnProperty', false],
    ['constructor', 'invoke', false],
    ['__proto__', 'invoke', false],
  ])('the shell may use %j as %s: %s', (name, direction, expected) => {
    expect(allowed(name, direction)).toBe(expected);
  });
});

/** Every channel of every table the page modules export. */
function tableChannels(): [string, string, string][] {
  const found: [string, string, string][] = [];
  const modules: Record<string, unknown> = { ...shared, ...tables, EDITOR_CHANNELS, ADOPTION_CHANNELS, CREATION_CHANNELS };
  for (const [tableName, table] of Object.entries(modules)) {
    if (!tableName.endsWith('_CHANNELS') || table === null || typeof table !== 'object') continue;
    for (const [key, channel] of Object.entries(table)) found.push([tableName, key, channel as string]);
  }
  return found;
}

describe('channel names of the page modules', () => {
  it('cover the feature tables', () => {
    expect(new Set(tableChannels().map(([table]) => table)).size).toBeGreaterThanOrEqual(28);
  });

  it.each(tableChannels())('%s.%s is the manifest channel %s', (_table, _key, channel) => {
    expect(sourceMap.has(channel)).toBe(true);
  });

  it.each([...TRANSFER_WRAPPERS.keys()])('the transfer wrapper of %s serves an invoke channel', (channel) => {
    expect(sourceMap.get(channel)?.invoke).toEqual(['shell']);
  });

  it.each([
    shared.PREVIEW_BOARD_PAGE_CHANNEL,
    shared.SOURCE_COMMENTS.channel,
    shared.ENTRY_CHANGED_EVENT,
  ])('%s is a manifest channel', (channel) => {
    expect(sourceMap.has(channel)).toBe(true);
  });

  it.each(Object.values(shared.WINDOW_EVENTS))('the window event %s is not a channel', (name) => {
    expect(sourceMap.has(name)).toBe(false);
  });

  it('the event channels of the tables are the event grants', () => {
    for (const [, key, channel] of tableChannels()) {
      if (key === 'changed' || key === 'workChanged' || key === 'navigate' || key === 'command' || key === 'progress' || key === 'styles') {
        expect(allowed(channel, 'event'), channel).toBe(true);
      }
    }
  });

  it('the editor contract lists 11 channels and project creation 9 + 5', () => {
    expect(Object.keys(EDITOR_CHANNELS)).toHaveLength(11);
    expect(Object.keys(ADOPTION_CHANNELS)).toHaveLength(9);
    expect(Object.keys(CREATION_CHANNELS)).toHaveLength(5);
  });
});
