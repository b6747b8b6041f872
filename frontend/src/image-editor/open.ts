// Opens the "Edit image" dialog. The dialog and React come with it in their own chunk, and the
// dialog's stylesheet (the crop control's rules among them) with it, all fetched the first time
// the dialog opens, so the shell page's first load does not carry them.
import { linkStylesheet } from '../shell/editor-mount';
import type { ImageEditorProps } from './ImageEditor';

export type { ImageEditorProps };

// The hashed name of the dialog's stylesheet, fixed when the page is built.
export const IMAGE_EDITOR_STYLESHEET: string = __QM_IMAGE_EDITOR_STYLESHEET__;

// One link per page, however often the dialog opens; a sheet that failed is asked for again on the
// next open.
const sheets = new WeakMap<Document, Promise<void>>();

function loadSheet(doc: Document): Promise<void> {
  let sheet = sheets.get(doc);
  if (!sheet) {
    sheet = linkStylesheet(doc, IMAGE_EDITOR_STYLESHEET).catch((error: unknown) => {
      sheets.delete(doc);
      throw error;
    });
    sheets.set(doc, sheet);
  }
  return sheet;
}

/** Renders the dialog once its module and its stylesheet have loaded, so it never shows unstyled. */
export async function openImageEditor(container: Element, props: ImageEditorProps): Promise<void> {
  const [module] = await Promise.all([import('./ImageEditor'), loadSheet(container.ownerDocument)]);
  module.mountImageEditor(container, props);
}
