#!/usr/bin/env node
// Builds the embedded front end into dist/:
//   dist/<files of public/>        copied as they are (pages, theme script, pictures)
//   dist/assets/<name>-<hash>.js   the bundled modules, named by their content
//   dist/assets.json               every served path (leading "/") -> its content type
// An HTML page of public/ may name an entry module by its plain name ("/assets/entry.js"); the
// build rewrites that reference to the hashed file, so pages never go stale against the bundle.
import { build } from 'esbuild';
import { cpSync, existsSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname, extname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const frontend = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(frontend, 'dist');
const publicDir = join(frontend, 'public');

// The modules a page loads by name; everything they share is split into hashed chunks.
const entries = ['entry'];

// The only kinds of file the application serves; anything else stops the build rather than being
// served with a guessed type.
const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

function walk(dir) {
  const found = [];
  for (const name of readdirSync(dir).sort()) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) found.push(...walk(full));
    else found.push(full);
  }
  return found;
}

const servedPath = (file) => `/${relative(dist, file).split(sep).join('/')}`;

rmSync(dist, { recursive: true, force: true });
if (existsSync(publicDir)) cpSync(publicDir, dist, { recursive: true });

const result = await build({
  entryPoints: Object.fromEntries(entries.map((name) => [name, join(frontend, 'src', `${name}.ts`)])),
  bundle: true,
  format: 'esm',
  splitting: true,
  platform: 'browser',
  target: ['es2022', 'safari16'],
  outdir: join(dist, 'assets'),
  entryNames: '[name]-[hash]',
  chunkNames: 'chunk-[hash]',
  assetNames: '[name]-[hash]',
  minify: true,
  legalComments: 'none',
  metafile: true,
  logLevel: 'warning',
});

// Plain entry names -> hashed files, for the pages that load them.
const hashed = new Map();
for (const [output, info] of Object.entries(result.metafile.outputs)) {
  if (!info.entryPoint) continue;
  const name = basename(info.entryPoint, '.ts');
  hashed.set(`/assets/${name}.js`, servedPath(join(frontend, output)));
}
for (const file of walk(dist)) {
  if (extname(file) !== '.html') continue;
  const text = readFileSync(file, 'utf8');
  let rewritten = text;
  for (const [plain, real] of hashed) rewritten = rewritten.split(`"${plain}"`).join(`"${real}"`);
  if (rewritten !== text) writeFileSync(file, rewritten);
}

const listing = {};
for (const file of walk(dist)) {
  const type = contentTypes[extname(file).toLowerCase()];
  if (!type) throw new Error(`${relative(frontend, file)}: no content type is known for this kind of file`);
  listing[servedPath(file)] = type;
}
writeFileSync(join(dist, 'assets.json'), `${JSON.stringify(listing, null, 2)}\n`);
console.log(`front end: ${Object.keys(listing).length} files in ${relative(process.cwd(), dist) || '.'}`);
