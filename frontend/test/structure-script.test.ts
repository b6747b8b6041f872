// @vitest-environment jsdom
// The structure script's cuts: a text, an alternative text, a style value and the title each stop
// within their bound on a character boundary, so that an emoji across the bound is left out whole
// rather than cut in half (a lone surrogate the native side refuses the whole read for).
import { describe, expect, it } from 'vitest';
import { main } from '../src/page-scripts/structure';

interface Structure {
  text: string;
  alt: string;
  styles: Record<string, string>;
  children: Structure[];
}

// One character, two UTF-16 code units.
const EMOJI = '\u{1F600}';
const letters = (count: number) => 'a'.repeat(count);

type Read = { json: string; title: string; children: Structure[] };

function read(title: string, body: string): Read {
  document.title = title;
  document.body.innerHTML = body;
  const json = main();
  const parsed = JSON.parse(json) as { title: string; elements: Structure[] };
  return { json, title: parsed.title, children: parsed.elements[0]!.children };
}

describe('structure script', () => {
  it.each<[string, string, string, (read: Read) => unknown, unknown]>([
    // The second paragraph's emoji ends on the bound exactly and stays.
    ['texts of 4,999 and 4,998 letters and an emoji', '', `<p>${letters(4999)}${EMOJI}</p><p>${letters(4998)}${EMOJI}</p>`, (r) => r.children.map((c) => c.text), [letters(4999), letters(4998) + EMOJI]],
    ['an alternative text of 499 letters and an emoji', '', `<img alt="${letters(499)}${EMOJI}">`, (r) => r.children[0]!.alt, letters(499)],
    ['a style value with an emoji across 500 code units', '', `<div style="background-image: url('${letters(494)}${EMOJI}.png')"></div>`, (r) => r.children[0]!.styles['background-image'], `url("${letters(494)}`],
    ['a title of 199 letters and an emoji', `${letters(199)}${EMOJI}`, '', (r) => r.title, letters(199)],
  ])('cuts %s on a character boundary', (_name, title, body, field, expected) => {
    const result = read(title, body);
    expect(field(result)).toEqual(expected);
    // JSON text writes a lone surrogate as an escape, a whole pair as itself.
    expect(result.json).not.toMatch(/\\ud[89a-f]/i);
  });
});
