// The reader's light or dark choice, applied before the first paint. The page is light unless the
// stored preference says otherwise; storage that cannot be read leaves it light.
export const THEME_STORAGE_KEY = 'quillmere-desktop-theme';

export type ThemeWindow = { readonly localStorage: Pick<Storage, 'getItem'>; readonly document: Document };

export function applyStoredTheme(win: ThemeWindow): void {
  let stored: string | null;
  try {
    stored = win.localStorage.getItem(THEME_STORAGE_KEY);
  } catch {
    return;
  }
  if (stored === 'dark' || stored === 'light') win.document.documentElement.setAttribute('data-theme', stored);
}
