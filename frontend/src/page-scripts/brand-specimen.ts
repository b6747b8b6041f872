// The specimen script: themes a brand package page, finds one sample, measures it and names the
// rectangle the native side snapshots. The native side runs the built text as the body of an async
// function with the arguments (expected, width, sampleId, mode) in the private world "Quillmere
// Brand Specimen" of a passive reader's main frame; the page's own scripts never run. The answer is
// { rect: [x, y, width, height], observation } or null; the native side checks both again.
import { emulateColorScheme } from './color-scheme';

const VIEWPORT_HEIGHT = 900;
// The smallest side (CSS pixels) of a sample worth capturing, and the margin kept around it.
const MIN_SIDE = 2;
const PADDING = 4;
const WRAPPER = 'data-quillmere-guide-example';
const MEASURED = ['background-color', 'border-top-left-radius', 'color'] as const;

type Specimen = {
  rect: [number, number, number, number];
  observation: {
    sampleId: string | null;
    mode: string | null;
    prefersDark: boolean;
    tag: string;
    width: number;
    rootFontSize: number;
    measurements: Record<(typeof MEASURED)[number], string>;
  };
};

export async function main(expected: string, width: number, sampleId: string, mode: string): Promise<Specimen | null> {
  if (location.href !== expected || innerWidth !== width || innerHeight !== VIEWPORT_HEIGHT) return null;
  // The package's CSS may follow the theme attribute, the class or the colour scheme: all three.
  const root = document.documentElement;
  root.setAttribute('data-theme', mode);
  root.classList.toggle('dark', mode === 'dark');
  root.style.colorScheme = mode;
  // Before the fonts: rules of the requested scheme may bring their own.
  const prefersDark = await emulateColorScheme(mode === 'dark');
  await document.fonts.ready;

  const wrappers = document.querySelectorAll(`[${WRAPPER}="${CSS.escape(sampleId)}"]`);
  if (wrappers.length !== 1) return null;
  const wrapper = wrappers[0]!;
  const sample = Array.from(wrapper.children).find((child) => child.localName !== 'style' && child.localName !== 'script');
  if (!sample) return null;
  for (const animation of document.getAnimations()) {
    animation.pause();
    animation.currentTime = 0;
  }
  sample.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
  const box = sample.getBoundingClientRect();
  const style = getComputedStyle(sample);
  if (style.visibility !== 'visible' || box.width < MIN_SIDE || box.height < MIN_SIDE) return null;

  const left = Math.max(0, Math.floor(box.left - PADDING));
  const top = Math.max(0, Math.floor(box.top - PADDING));
  const right = Math.min(width, Math.ceil(box.right + PADDING));
  const bottom = Math.min(innerHeight, Math.ceil(box.bottom + PADDING));
  const measurements = Object.fromEntries(MEASURED.map((name) => [name, style.getPropertyValue(name)])) as Specimen['observation']['measurements'];
  return {
    rect: [left, top, right - left, bottom - top],
    observation: {
      sampleId: wrapper.getAttribute(WRAPPER),
      mode: root.getAttribute('data-theme'),
      prefersDark,
      tag: sample.localName,
      width: innerWidth,
      rootFontSize: parseFloat(getComputedStyle(root).fontSize),
      measurements,
    },
  };
}
