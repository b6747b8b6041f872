#!/usr/bin/env node
// Writes the page's copy of the channel manifest as a module, from the one source of channel names
// (src/contract/channels.json) through the generator the native build uses, so that the two copies
// cannot drift; and the page's copy of the bridge's size limits, from the seam headers that define
// them for the native side. The outputs are generated/channels.ts and generated/limits.ts; they are
// rebuilt by every build, test and type check and never committed.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const frontend = join(dirname(fileURLToPath(import.meta.url)), '..');
const contract = join(frontend, '..', 'src', 'contract');
const out = join(frontend, 'generated');
const compact = join(out, 'channels.json');

mkdirSync(out, { recursive: true });
execFileSync(process.execPath, [join(contract, 'generate_channels.mjs'), 'json', join(contract, 'channels.json'), compact], {
  stdio: 'inherit',
});
const text = readFileSync(compact, 'utf8');
const module = [
  '// Generated from src/contract/channels.json by tools/generate-manifest.mjs; do not edit.',
  '// The compact text of the channel manifest, parsed once by the page bridge.',
  `export const CHANNEL_MANIFEST_TEXT: string = ${JSON.stringify(text)};`,
  '',
].join('\n');
writeIfChanged('channels.ts', module);

// The limits the page must respect, each `#define QM_<NAME> (<a> * <b>)` or `#define QM_<NAME> <n>` in
// a seam header. A limit that is missing or does not read stops the build.
const seam = join(frontend, '..', 'native', 'qm');
const LIMITS = [
  ['shell.h', 'QM_SHELL_MESSAGE_LIMIT'],
  ['shell.h', 'QM_SHELL_FLOW_MESSAGE_LIMIT'],
  ['clipboard.h', 'QM_CLIPBOARD_TEXT_MAX'],
];
const lines = [
  '// Generated from native/qm/*.h by tools/generate-manifest.mjs; do not edit.',
  '// The bridge\'s size limits in bytes, as the native side defines them.',
];
for (const [header, name] of LIMITS) {
  const text = readFileSync(join(seam, header), 'utf8');
  const m = new RegExp(`^#define ${name} (?:\\((\\d+) \\* (\\d+)\\)|(\\d+))$`, 'm').exec(text);
  if (!m) throw new Error(`native/qm/${header} does not define ${name} as a number`);
  const value = m[3] !== undefined ? Number(m[3]) : Number(m[1]) * Number(m[2]);
  lines.push(`export const ${name.slice(3)} = ${value};`);
}
writeIfChanged('limits.ts', lines.join('\n') + '\n');

function writeIfChanged(name, content) {
  let previous = '';
  try {
    previous = readFileSync(join(out, name), 'utf8');
  } catch {}
  if (previous !== content) writeFileSync(join(out, name), content);
}
