// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyStoredTheme, THEME_STORAGE_KEY } from '../src/shell/theme';

const root = document.documentElement;

afterEach(() => {
  localStorage.clear();
  root.setAttribute('data-theme', 'light');
});

describe('the theme script', () => {
  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['Dark', 'light'],
    ['system', 'light'],
    ['', 'light'],
    [null, 'light'],
  ])('with the stored preference %j the page is %s', async (stored, theme) => {
    root.setAttribute('data-theme', 'light');
    if (stored !== null) localStorage.setItem(THEME_STORAGE_KEY, stored);
    // The script as the page runs it: on load, against the page's own storage.
    vi.resetModules();
    await import('../src/theme-init');
    expect(root.getAttribute('data-theme')).toBe(theme);
  });

  it('leaves the page light when storage cannot be read', () => {
    const denied = () => {
      throw new DOMException('The operation is insecure.', 'SecurityError');
    };
    const noStorage = { document, get localStorage(): Storage { return denied(); } };
    const failingRead = { document, localStorage: { getItem: denied } };
    for (const win of [noStorage, failingRead]) {
      root.setAttribute('data-theme', 'light');
      expect(() => applyStoredTheme(win)).not.toThrow();
      expect(root.getAttribute('data-theme')).toBe('light');
    }
  });
});
