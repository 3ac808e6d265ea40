/// <reference types="vitest/config" />
import { createHash } from 'node:crypto';
import { defineConfig, type Plugin } from 'vite';

// The page's head carries one inline style block. Its digest goes into the
// content-security policy so that no other inline style or script can run.
function inlineStyleDigest(): Plugin {
  return {
    name: 'quorvane-inline-style-digest',
    transformIndexHtml(html) {
      const block = /<style>([\s\S]*?)<\/style>/.exec(html);
      if (!block) throw new Error('index.html lost its inline style block');
      const digest = createHash('sha256').update(block[1], 'utf8').digest('base64');
      return html.replace('%STYLE_DIGEST%', `'sha256-${digest}'`);
    },
  };
}

export default defineConfig({
  plugins: [inlineStyleDigest()],
  oxc: { jsx: { runtime: 'automatic' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    sourcemap: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      onwarn(warning, warn) {
        // lucide-react marks its modules "use client"; the page has no server
        // components, so the directive means nothing here.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
