// What the shell page fetches before anything runs: the entry module, the chunks it imports
// statically and its stylesheet. The image editor's crop control and stylesheet are fetched when
// the dialog opens, never with these.
import { build, type Metafile } from 'esbuild';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const frontend = join(import.meta.dirname, '..');
const SHEET = '/assets/image-editor-FIRSTLOAD.css';

/** The output files reachable from `output` through static imports, its stylesheet included. */
function staticClosure(meta: Metafile, output: string): Set<string> {
  const seen = new Set<string>();
  const visit = (file: string) => {
    if (seen.has(file)) return;
    seen.add(file);
    const info = meta.outputs[file]!;
    if (info.cssBundle) seen.add(info.cssBundle);
    for (const imported of info.imports) if (imported.kind === 'import-statement' && !imported.external) visit(imported.path);
  };
  visit(output);
  return seen;
}

describe('the first load', () => {
  it('carries neither the crop control nor the image editor stylesheet, which the dialog loads itself', async () => {
    // The dialog's opener is built as a second entry, so that the same look finds the sheet where
    // it does belong.
    const result = await build({
      absWorkingDir: frontend,
      entryPoints: { entry: 'src/entry.ts', open: 'src/image-editor/open.ts' },
      bundle: true,
      splitting: true,
      format: 'esm',
      platform: 'browser',
      outdir: 'out',
      write: false,
      metafile: true,
      logLevel: 'silent',
      loader: { '.woff': 'file', '.woff2': 'file' },
      define: { __QM_EDITOR_STYLESHEET__: JSON.stringify('/assets/editor.css'), __QM_IMAGE_EDITOR_STYLESHEET__: JSON.stringify(SHEET) },
    });
    const text = new Map(result.outputFiles.map((file) => [file.path.slice(frontend.length + 1), file.text]));
    const entryOf = (name: string) => Object.keys(result.metafile.outputs).find((file) => result.metafile.outputs[file]!.entryPoint?.endsWith(name) && file.endsWith('.js'))!;
    const contents = (files: Set<string>) => [...files].map((file) => text.get(file)!).join('\n');

    const firstLoad = contents(staticClosure(result.metafile, entryOf('src/entry.ts')));
    expect(firstLoad).not.toContain(SHEET);
    expect(firstLoad).not.toContain('ReactCrop');
    expect(contents(staticClosure(result.metafile, entryOf('src/image-editor/open.ts')))).toContain(SHEET);
  });
});
