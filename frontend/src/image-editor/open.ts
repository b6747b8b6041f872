// Opens the "Edit image" dialog. The dialog and React come with it in their own chunk, fetched
// the first time the dialog opens, so the shell page's first load does not carry them.
import type { ImageEditorProps } from './ImageEditor';

export type { ImageEditorProps };

export async function openImageEditor(container: Element, props: ImageEditorProps): Promise<void> {
  (await import('./ImageEditor')).mountImageEditor(container, props);
}
