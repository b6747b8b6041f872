import { defineConfig } from 'vitest/config';

export default defineConfig({
  // The build gives the hashed name; tests see a plain one.
  define: {
    __QM_EDITOR_STYLESHEET__: JSON.stringify('/assets/editor.css'),
    __QM_IMAGE_EDITOR_STYLESHEET__: JSON.stringify('/assets/image-editor.css'),
  },
  test: {
    include: ['test/**/*.test.{ts,tsx}'],
    environment: 'node',
    // A time limit here only catches a test that hangs: how long a test takes is a benchmark's
    // business. The default 5 s is passed by plain tests on a busy 2-core machine (jsdom with
    // thousands of nodes, the entry module's whole start), so the limit sits well above any of them.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
