// @vitest-environment jsdom
// The shell page's real entry module when it cannot finish: one alert in place of the editor.
import { describe, expect, it } from 'vitest';
import { RESTART } from '../src/shell/boot';
import { EDITOR_STYLE_FAILED } from '../src/shell/editor-mount';
import { HOST_UNAVAILABLE } from '../src/transport';
import { loadEntry, pageWithHost, rootChildren } from './support/entry-run';

function theAlert(): string | null {
  const children = rootChildren();
  expect(children.map((child) => `${child.tagName} ${child.getAttribute('role')}`)).toEqual(['P alert']);
  return children[0]!.textContent;
}

describe('the entry module failing', () => {
  it('without a native handler, shows why in the banner and defines no API', async () => {
    const page = pageWithHost({ handler: false });
    const { started } = await loadEntry();
    await expect(started).resolves.toBe(false);
    expect(theAlert()).toBe(`${HOST_UNAVAILABLE} ${RESTART}`);
    expect(Object.keys(window).filter((key) => key.startsWith('desktop'))).toEqual([]);
    expect(page.posted).toEqual([]);
  });

  it('when the editor cannot load its stylesheet, leaves exactly one alert and nothing else', async () => {
    const page = pageWithHost();
    const { started } = await loadEntry();
    (await page.editorLink).dispatchEvent(new Event('error'));
    await expect(started).resolves.toBe(false);
    expect(theAlert()).toBe(`${EDITOR_STYLE_FAILED} ${RESTART}`);
    expect(document.querySelector('.desktop-shell')).toBeNull();
  });
});
