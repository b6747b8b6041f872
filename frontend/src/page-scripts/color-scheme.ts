// The colour-scheme preference a brand package page is captured in, emulated inside the page:
// WebKitGTK keeps one appearance for the whole process, and switching it would switch the
// application's own pages too. Where the process shows the other scheme than the one asked for,
// every "prefers-color-scheme" condition the page renders by is turned round: the media lists of
// its sheets (their own, and those of @media and @import rules at any depth, imported sheets
// included) and the media of <picture> sources. It runs when the capture reads the page, after the
// load, so every sheet the page has is there whatever order its imports arrived in. The reader lets
// no cross-origin request through, so every sheet it renders is readable; should one not be, it
// cannot be turned, and the answer is then the scheme the process shows, so that the capture is
// refused rather than answered with the wrong picture.

const DARK_QUERY = '(prefers-color-scheme: dark)';
const CONDITION = /prefers-color-scheme\s*:\s*(dark|light)/gi;
const MENTIONS = /prefers-color-scheme/i;

export function swapped(text: string): string {
  return text.replace(CONDITION, (_, value: string) => `prefers-color-scheme: ${value.toLowerCase() === 'dark' ? 'light' : 'dark'}`);
}

// Each list once: turning it twice would turn it back.
function turnMedia(media: MediaList | null | undefined, turned: WeakSet<MediaList>): void {
  if (!media || turned.has(media) || !MENTIONS.test(media.mediaText)) return;
  turned.add(media);
  media.mediaText = swapped(media.mediaText);
}

// Whether every sheet below `rules` could be read.
function turnRules(rules: CSSRuleList, turned: WeakSet<MediaList>): boolean {
  let readable = true;
  for (const rule of Array.from(rules)) {
    if (rule instanceof CSSImportRule) {
      turnMedia(rule.media, turned);
      // An imported sheet's own media is its rule's, turned above. A sheet that never loaded
      // (refused by the reader's rules) has no rules to render by.
      if (rule.styleSheet) readable = turnSheetRules(rule.styleSheet, turned) && readable;
    } else {
      if (rule instanceof CSSMediaRule) turnMedia(rule.media, turned);
      if ('cssRules' in rule) readable = turnRules((rule as CSSGroupingRule).cssRules, turned) && readable;
    }
  }
  return readable;
}

function turnSheetRules(sheet: CSSStyleSheet, turned: WeakSet<MediaList>): boolean {
  let rules: CSSRuleList;
  try {
    rules = sheet.cssRules;
  } catch {
    return false;
  }
  return turnRules(rules, turned);
}

// The sources of pictures that choose by the scheme; settles once their images have loaded again.
async function turnPictures(): Promise<void> {
  const images = new Set<HTMLImageElement>();
  for (const source of Array.from(document.querySelectorAll<HTMLSourceElement>('picture > source[media]'))) {
    if (!MENTIONS.test(source.media)) continue;
    source.media = swapped(source.media);
    const image = source.parentElement?.querySelector(':scope > img');
    if (image instanceof HTMLImageElement && image.loading !== 'lazy') images.add(image);
  }
  // A source that cannot be shown leaves the picture as it is; the capture judges what it sees.
  await Promise.all(Array.from(images, (image) => image.decode().catch(() => undefined)));
}

// Shows the page in the dark scheme or the light one; answers whether it now prefers dark.
export async function emulateColorScheme(dark: boolean): Promise<boolean> {
  const shown = matchMedia(DARK_QUERY).matches;
  if (shown === dark) return shown;
  const turned = new WeakSet<MediaList>();
  let readable = true;
  for (const sheet of Array.from(document.styleSheets)) {
    turnMedia(sheet.media, turned);
    readable = turnSheetRules(sheet, turned) && readable;
  }
  await turnPictures();
  return readable ? dark : shown;
}
