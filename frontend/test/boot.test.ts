// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { RESTART, runStartSteps } from '../src/shell/boot';
import { EDITOR_STYLE_FAILED, EDITOR_STYLESHEET, linkStylesheet, mountEditor } from '../src/shell/editor-mount';

beforeEach(() => {
  document.head.replaceChildren();
  document.body.innerHTML = '<div id="desktop-root"><span>before</span></div><div id="roundtrip-root"></div>';
});

const root = () => document.getElementById('desktop-root')!;
const alertOnly = () => {
  expect(root().children).toHaveLength(1);
  const alert = root().firstElementChild!;
  expect([alert.tagName, alert.getAttribute('role')]).toEqual(['P', 'alert']);
  return alert.textContent;
};

describe('the start-up sequence', () => {
  it('runs every step in order, each after the previous one has settled', async () => {
    const log: string[] = [];
    const step = (name: string, ticks: number) => async () => {
      for (let i = 0; i < ticks; i++) await Promise.resolve();
      log.push(name);
    };
    await expect(runStartSteps(document, [step('a', 5), () => void log.push('b'), step('c', 1)])).resolves.toBe(true);
    expect(log).toEqual(['a', 'b', 'c']);
    expect(root().textContent).toBe('before');
  });

  it.each([0, 3, 6])('stops at a failing step %i and leaves one alert in place of the editor', async (failing) => {
    const ran: number[] = [];
    const steps = Array.from({ length: 7 }, (_, i) => async () => {
      ran.push(i);
      if (i === failing) throw new Error('The bundle could not be loaded.');
    });
    await expect(runStartSteps(document, steps)).resolves.toBe(false);
    expect(ran).toEqual(Array.from({ length: failing + 1 }, (_, i) => i));
    expect(alertOnly()).toBe(`The bundle could not be loaded. ${RESTART}`);
    expect(document.getElementById('roundtrip-root')!.children).toHaveLength(0);
  });

  it.each([['a text', 'text'], ['nothing', undefined], ['an object with a message', { message: 'x' }]])(
    'a failure that is not an error (%s) shows the restart advice alone',
    async (_name, thrown) => {
      await runStartSteps(document, [() => Promise.reject(thrown)]);
      expect(alertOnly()).toBe(RESTART);
    },
  );
});

describe('the editor', () => {
  it('loads its stylesheet first and then renders only its container into the root', async () => {
    const seen: string[] = [];
    await mountEditor(document, async (doc, href) => {
      seen.push(`${href} ${doc.querySelectorAll('.desktop-shell').length}`);
    });
    expect(seen).toEqual([`${EDITOR_STYLESHEET} 0`]);
    expect(root().innerHTML).toBe('<div class="desktop-shell"></div>');
  });

  it('renders nothing when its stylesheet fails', async () => {
    await expect(mountEditor(document, () => Promise.reject(new Error(EDITOR_STYLE_FAILED)))).rejects.toThrow(EDITOR_STYLE_FAILED);
    expect(root().textContent).toBe('before');
  });

  it('settles its stylesheet link on load and on error', async () => {
    const loaded = linkStylesheet(document, '/assets/a.css');
    const failed = linkStylesheet(document, '/assets/b.css');
    const [a, b] = document.head.querySelectorAll('link');
    expect([a!.rel, a!.getAttribute('href'), b!.getAttribute('href')]).toEqual(['stylesheet', '/assets/a.css', '/assets/b.css']);
    a!.dispatchEvent(new Event('load'));
    b!.dispatchEvent(new Event('error'));
    await expect(loaded).resolves.toBeUndefined();
    await expect(failed).rejects.toThrow(EDITOR_STYLE_FAILED);
  });
});
