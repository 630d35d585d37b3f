import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import preact from '@preact/preset-vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

import { routeDocuments } from './src/routes';
import { themeCss } from './src/theme/css';

const THEME_MODULE = 'virtual:taloxen-theme.css';
// Resolved to a CSS-looking id (not a \0 id) so Vite's CSS pipeline takes it.
const THEME_ID = '/__taloxen_theme.css';

/** Serves the stylesheet generated from the theme tokens. */
function themeStylesheet(): Plugin {
  return {
    name: 'taloxen-theme-stylesheet',
    enforce: 'pre',
    resolveId: (id) => (id === THEME_MODULE ? THEME_ID : undefined),
    load: (id) => (id === THEME_ID ? themeCss() : undefined),
  };
}

/**
 * Writes the built shell once per route document, so the host can answer any
 * route (and a reload on it) with a real file. Asset URLs in the shell are
 * absolute from the origin root, so the copies in subfolders work unchanged.
 */
function routeDocumentsPlugin(): Plugin {
  return {
    name: 'taloxen-route-documents',
    apply: 'build',
    generateBundle: {
      // After Vite has turned index.html into the built shell.
      order: 'post',
      handler(_options, bundle) {
        const shell = bundle['index.html'];
        if (!shell || shell.type !== 'asset') this.error('the built index.html is missing');
        for (const fileName of routeDocuments()) {
          if (fileName === 'index.html') continue;
          this.emitFile({ type: 'asset', fileName, source: shell.source });
        }
      },
    },
  };
}

const pageDir = fileURLToPath(new URL('.', import.meta.url));
// The host build names its own output directory (relative paths are taken from
// the current directory); a plain `npm run build` writes page/dist.
const outDir = process.env.TALOXEN_PAGE_OUT_DIR
  ? resolve(process.env.TALOXEN_PAGE_OUT_DIR)
  : resolve(pageDir, 'dist');

export default defineConfig({
  root: pageDir,
  base: '/',
  plugins: [preact(), themeStylesheet(), routeDocumentsPlugin()],
  build: {
    outDir,
    // The output is embedded as a whole; stale files from an earlier build must not ride along.
    emptyOutDir: true,
    // Everything ships as separate files: no data: URLs (fonts included).
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    sourcemap: false,
    // The passcode strength estimator's word lists are large; they are split
    // off and loaded only when a new passcode is typed.
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      output: {
        manualChunks: (id) => (id.includes('/node_modules/@zxcvbn-ts/') ? 'passcode-strength' : undefined),
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
