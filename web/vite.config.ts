// Builds the settings page into dist/: index.html, the modern and the legacy bundle with their
// polyfills, one stylesheet, the icons of public/, and csp-hashes.txt with the policy sources
// of index.html's inline scripts (the program adds them to its script-src).
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import legacy, { cspHashes } from '@vitejs/plugin-legacy';

/** The sha256 sources of every inline script of an HTML text. */
export function inlineScriptHashes(html: string): string[] {
  const out: string[] = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    if (/\bsrc\s*=/.test(m[1]) || m[2] === '') continue;
    out.push(`'sha256-${createHash('sha256').update(m[2], 'utf8').digest('base64')}'`);
  }
  return out;
}

function cspHashFile(): Plugin {
  let outDir = 'dist';
  return {
    name: 'dunmora-csp-hashes',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      const html = readFileSync(resolve(outDir, 'index.html'), 'utf8');
      const lines = new Set(inlineScriptHashes(html));
      // The legacy plugin's own list covers its scripts even where the page text differs.
      for (const hash of cspHashes) lines.add(`'sha256-${hash}'`);
      writeFileSync(resolve(outDir, 'csp-hashes.txt'), [...lines].join('\n') + '\n');
    },
  };
}

export default defineConfig({
  plugins: [react(), legacy({ targets: ['defaults'], modernPolyfills: true }), cspHashFile()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        // The one stylesheet carries the entry's name like the bundles.
        assetFileNames: (info: { names?: string[] }) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    css: false,
  },
});
