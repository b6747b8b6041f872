#!/usr/bin/env node
// Builds the embedded front end into dist/:
//   dist/<files of public/>          copied as they are (the two pages)
//   dist/theme-init.js               the theme script: a classic script with no imports
//   dist/page-scripts/<name>.js      the bodies of the native side's page scripts
//   dist/injected/<name>.js          classic scripts the native side injects into the shell page
//   dist/assets/<name>-<hash>.<ext>  the bundled modules and stylesheets, their fonts, the
//                                    pictures of media/ and the drawn ones, and the sample brand's
//                                    typeface, each named by its content
//   dist/reference-layouts/*.png     the reference layout pictures, at fixed paths
//   dist/assets.json                 every served path (leading "/") -> its content type
// A page of public/ names an entry module and its stylesheet by their plain names
// ("/assets/entry.js", "/assets/entry.css"); the build rewrites those to the hashed files, so pages
// never go stale against the bundle, and it stops when a page names a file that was not built.
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, dirname, extname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { drawPictures } from './pictures.mjs';

const frontend = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(frontend, 'dist');
const assets = join(dist, 'assets');
const publicDir = join(frontend, 'public');
const mediaDir = join(frontend, 'media');
const require = createRequire(join(frontend, 'package.json'));

// The modules a page loads by name; everything they share is split into hashed chunks.
const entries = ['entry'];
// Stylesheets that a module loads when it runs; built first, so that the modules can carry their
// hashed names.
const loadedSheets = { editor: 'src/shell/editor.css', 'image-editor': 'src/image-editor/image-editor.css' };
// Page scripts and the arguments their function body receives, in order.
const pageScripts = {
  selection: ['expected', 'operation', 'lease', 'revision', 'input'],
  'board-reveal': ['expected', 'operation', 'input'],
  'play-scroll': ['expected', 'operation', 'input'],
  'stage-probe': ['expected', 'operation', 'input'],
  cover: ['expected', 'file', 'width', 'height'],
  'artboard-prepare': ['expected', 'width'],
  'artboard-strip': ['y', 'height'],
  tokens: [],
  structure: [],
  'build-check': ['expected', 'width', 'height'],
  'raster-preview': ['source', 'crop'],
  appearance: ['expected', 'input'],
  'brand-specimen': ['expected', 'width', 'sampleId', 'mode'],
};
// Classic scripts that the native page bridge injects into the shell page at document start.
const injectedScripts = ['bridge-carrier', 'bridge-page'];
// The sample brand's typeface, shipped for the editor's sample content; no stylesheet names it.
const shippedPackageFiles = ['@fontsource-variable/inter/files/inter-latin-wght-normal.woff2', '@fontsource-variable/inter/files/inter-latin-wght-italic.woff2'];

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

const common = {
  bundle: true,
  platform: 'browser',
  target: ['es2022', 'safari16'],
  minify: true,
  legalComments: 'none',
  metafile: true,
  logLevel: 'warning',
  loader: { '.woff': 'file', '.woff2': 'file' },
};
const hashedNames = { outdir: assets, entryNames: '[name]-[hash]', chunkNames: 'chunk-[hash]', assetNames: '[name]-[hash]' };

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
const outputPath = (output) => servedPath(join(frontend, output));

// The same kind of content hash esbuild gives its files: 8 characters of base32.
function contentHash(bytes) {
  const digest = createHash('sha256').update(bytes).digest();
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = 0;
  let value = 0;
  let out = '';
  for (const byte of digest) {
    value = (value << 8) | byte;
    bits += 8;
    while (bits >= 5 && out.length < 8) {
      out += alphabet[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
    if (out.length === 8) break;
  }
  return out;
}

function writeHashed(name, bytes) {
  const ext = extname(name);
  writeFileSync(join(assets, `${basename(name, ext)}-${contentHash(bytes)}${ext}`), bytes);
}

// Drawing the pictures takes seconds; they change only when their drawing code does, so the last
// drawing is kept under node_modules/.cache, keyed by that code.
function cachedPictures() {
  const code = readFileSync(join(frontend, 'tools', 'pictures.mjs'));
  const cache = join(frontend, 'node_modules', '.cache', 'quillmere-pictures', createHash('sha256').update(code).digest('hex').slice(0, 16));
  const file = join(cache, 'pictures.json');
  if (existsSync(file)) {
    const stored = JSON.parse(readFileSync(file, 'utf8'));
    const decode = (group) => Object.fromEntries(Object.entries(group).map(([name, text]) => [name, Buffer.from(text, 'base64')]));
    return { referenceLayouts: decode(stored.referenceLayouts), assets: decode(stored.assets) };
  }
  const drawn = drawPictures();
  const encode = (group) => Object.fromEntries(Object.entries(group).map(([name, bytes]) => [name, bytes.toString('base64')]));
  mkdirSync(cache, { recursive: true });
  // Written whole and then renamed, so an interrupted build never leaves half a cache behind.
  writeFileSync(`${file}.partial`, JSON.stringify({ referenceLayouts: encode(drawn.referenceLayouts), assets: encode(drawn.assets) }));
  renameSync(`${file}.partial`, file);
  return drawn;
}

rmSync(dist, { recursive: true, force: true });
if (existsSync(publicDir)) cpSync(publicDir, dist, { recursive: true });
mkdirSync(assets, { recursive: true });

const sheets = await build({
  ...common,
  ...hashedNames,
  entryPoints: Object.fromEntries(Object.entries(loadedSheets).map(([name, file]) => [name, join(frontend, file)])),
});
const sheetNames = {};
for (const [output, info] of Object.entries(sheets.metafile.outputs)) {
  if (info.entryPoint && extname(output) === '.css') sheetNames[basename(info.entryPoint, '.css')] = outputPath(output);
}

const modules = await build({
  ...common,
  ...hashedNames,
  entryPoints: Object.fromEntries(entries.map((name) => [name, join(frontend, 'src', `${name}.ts`)])),
  format: 'esm',
  splitting: true,
  define: {
    __QM_EDITOR_STYLESHEET__: JSON.stringify(sheetNames.editor),
    __QM_IMAGE_EDITOR_STYLESHEET__: JSON.stringify(sheetNames['image-editor']),
  },
});

// Runs before the first paint, before any module: one file, no imports.
await build({ ...common, metafile: false, entryPoints: [join(frontend, 'src', 'theme-init.ts')], format: 'iife', outfile: join(dist, 'theme-init.js') });

// Page scripts: fixed texts that the native side runs, whole, as the body of an async function in
// a preview page's private script world, passing every value as an argument. Each module exports
// `main`; the body's last statement calls it with the function's arguments.
for (const [name, parameters] of Object.entries(pageScripts)) {
  await build({
    ...common,
    metafile: false,
    entryPoints: [join(frontend, 'src', 'page-scripts', `${name}.ts`)],
    format: 'iife',
    globalName: 'quillmerePageScript',
    footer: { js: `return quillmerePageScript.main(${parameters.join(', ')});` },
    outfile: join(dist, 'page-scripts', `${name}.js`),
  });
}

for (const name of injectedScripts) {
  await build({ ...common, metafile: false, entryPoints: [join(frontend, 'src', 'injected', `${name}.ts`)], format: 'iife', outfile: join(dist, 'injected', `${name}.js`) });
}

for (const file of existsSync(mediaDir) ? walk(mediaDir) : []) writeHashed(basename(file), readFileSync(file));
for (const file of shippedPackageFiles) writeHashed(basename(file), readFileSync(require.resolve(file)));
const pictures = cachedPictures();
for (const [name, bytes] of Object.entries(pictures.assets)) writeHashed(name, bytes);
mkdirSync(join(dist, 'reference-layouts'));
for (const [name, bytes] of Object.entries(pictures.referenceLayouts)) writeFileSync(join(dist, 'reference-layouts', name), bytes);

// Plain entry names -> hashed files, for the pages that load them.
const hashed = new Map();
for (const [output, info] of Object.entries(modules.metafile.outputs)) {
  if (!info.entryPoint) continue;
  const name = basename(info.entryPoint, '.ts');
  if (!entries.includes(name)) continue;
  hashed.set(`/assets/${name}.js`, outputPath(output));
  if (info.cssBundle) hashed.set(`/assets/${name}.css`, outputPath(info.cssBundle));
}
for (const file of walk(dist)) {
  if (extname(file) !== '.html') continue;
  const text = readFileSync(file, 'utf8');
  let rewritten = text;
  for (const [plain, real] of hashed) rewritten = rewritten.split(`"${plain}"`).join(`"${real}"`);
  for (const [, reference] of rewritten.matchAll(/\s(?:src|href)="([^"]+)"/g)) {
    const target = reference.startsWith('/') ? join(dist, reference) : join(dirname(file), reference);
    if (!existsSync(target)) throw new Error(`${relative(frontend, file)}: names ${reference}, which the build did not make`);
  }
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
