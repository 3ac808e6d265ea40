/// <reference types="vitest/config" />
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';

// The page runs under the content-security policy that the built-in
// configuration states (config/quorvane.json, app.security.csp): the policy is
// written into the page's head from there, so the two cannot differ. The head
// also carries one inline style block, which the policy must allow by its
// digest and nothing else; a policy that does not name it fails the build.
function contentSecurityPolicy(): Plugin {
  const configFile = fileURLToPath(new URL('../config/quorvane.json', import.meta.url));
  return {
    name: 'quorvane-content-security-policy',
    transformIndexHtml(html) {
      const config = JSON.parse(readFileSync(configFile, 'utf8'));
      const csp: unknown = config?.app?.security?.csp;
      if (typeof csp !== 'string' || csp === '') throw new Error(`${configFile} states no csp for the page`);
      if (/["<>&]/.test(csp)) throw new Error(`the csp of ${configFile} cannot be written into an HTML attribute`);
      const block = /<style>([\s\S]*?)<\/style>/.exec(html);
      if (!block) throw new Error('index.html lost its inline style block');
      const digest = `'sha256-${createHash('sha256').update(block[1], 'utf8').digest('base64')}'`;
      const styleSrc = csp.split(';').map((d) => d.trim().split(/\s+/)).find((d) => d[0] === 'style-src');
      if (!styleSrc?.includes(digest)) {
        throw new Error(`the csp of ${configFile} does not allow index.html's inline style block: its style-src needs ${digest}`);
      }
      if (!html.includes('%CONTENT_SECURITY_POLICY%')) throw new Error('index.html lost its content-security policy');
      return html.replace('%CONTENT_SECURITY_POLICY%', csp);
    },
  };
}

export default defineConfig({
  plugins: [contentSecurityPolicy()],
  // JSX goes through the page's own runtime module (src/jsx), which holds
  // React's functions in local bindings: called on React's CommonJS module
  // itself, every one of the page's elements would carry the lookup, some
  // 5 kB of the script's allowed size. Development and tests use React's
  // own development runtime.
  oxc: { jsx: { runtime: 'automatic', importSource: 'quorvane-jsx' } },
  resolve: {
    alias: {
      'quorvane-jsx/jsx-runtime': fileURLToPath(new URL('src/jsx/jsx-runtime.ts', import.meta.url)),
      'quorvane-jsx/jsx-dev-runtime': 'react/jsx-dev-runtime',
    },
  },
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
    // The suite runs beside the C++ tests under ctest -j8: a render of a
    // long list that takes 2 s alone can take 8 s on a busy machine.
    testTimeout: 30_000,
  },
});
