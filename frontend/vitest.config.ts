import { defineConfig } from 'vitest/config';

export default defineConfig({
  // The build gives the hashed name; tests see a plain one.
  define: { __QM_EDITOR_STYLESHEET__: JSON.stringify('/assets/editor.css') },
  test: {
    include: ['test/**/*.test.ts'],
    environment: 'node',
  },
});
