// The editor's place in the shell page. It loads its own stylesheet first and then renders its
// container into the root; the native start-up watch counts the page as committed once that
// container is a direct child of the root with a size.
import { ROOT_ID } from './boot';

// The hashed name of the editor's stylesheet, fixed when the page is built.
export const EDITOR_STYLESHEET: string = __QM_EDITOR_STYLESHEET__;
export const SHELL_CLASS = 'desktop-shell';
export const EDITOR_STYLE_FAILED = 'The Desktop editor styles could not be loaded.';
export const EDITOR_ROOT_MISSING = 'The Desktop editor has no place to render.';

export type StylesheetLoader = (doc: Document, href: string) => Promise<void>;

/** Adds a stylesheet link to the head; settles when the sheet has loaded or failed to. */
export function linkStylesheet(doc: Document, href: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const link = doc.createElement('link');
    link.rel = 'stylesheet';
    link.crossOrigin = 'anonymous';
    link.href = href;
    link.addEventListener('load', () => resolve(), { once: true });
    link.addEventListener('error', () => reject(new Error(EDITOR_STYLE_FAILED)), { once: true });
    doc.head.append(link);
  });
}

export async function mountEditor(doc: Document, load: StylesheetLoader = linkStylesheet): Promise<void> {
  await load(doc, EDITOR_STYLESHEET);
  const root = doc.getElementById(ROOT_ID);
  if (!root) throw new Error(EDITOR_ROOT_MISSING);
  const shell = doc.createElement('div');
  shell.className = SHELL_CLASS;
  root.replaceChildren(shell);
}
