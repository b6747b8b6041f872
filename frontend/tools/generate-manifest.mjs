#!/usr/bin/env node
// Writes the page's copy of the channel manifest as a module, from the one source of channel names
// (src/contract/channels.json) through the generator the native build uses, so that the two copies
// cannot drift. The output is generated/channels.ts; it is rebuilt by every build, test and
// type check and never committed.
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
let previous = '';
try {
  previous = readFileSync(join(out, 'channels.ts'), 'utf8');
} catch {}
if (previous !== module) writeFileSync(join(out, 'channels.ts'), module);
