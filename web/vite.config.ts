// Builds the settings page into dist/: index.html, the modern and the legacy bundle with their
// polyfills, one stylesheet, the icons of public/, and csp-hashes.txt with the policy sources
// of index.html's inline scripts (the program adds them to its script-src; nothing else of
// the page needs more than 'self').
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import legacy from '@vitejs/plugin-legacy';

/** The sha256 sources of every inline script of an HTML text. */
export function inlineScriptHashes(html: string): string[] {
  const out: string[] = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    // A script with its own src attribute (data-src does not count) runs no inline text.
    if (/(?:^|\s)src\s*=/.test(m[1]) || m[2] === '') continue;
    out.push(`'sha256-${createHash('sha256').update(m[2], 'utf8').digest('base64')}'`);
  }
  return out;
}

// The legacy plugin makes modern code throw on engines without import.meta.resolve by
// importing a data: module first. The program's policy allows scripts from 'self' (and the
// hashes below) only, so that import would be blocked and every engine would fall back to
// the legacy bundle. The same check as a statement at the top of the module does the same
// job without a data: script: the bundles are single modules, so nothing runs before it.
const DATA_GUARD = /import\s*(['"`])data:text\/javascript,((?:\\.|(?!\1)[^\\])*)\1\s*;?/g;
const RUNTIME_GUARD = 'if(!import.meta.resolve)throw Error("import.meta.resolve not supported");';

export function withoutDataGuards(code: string): { code: string; count: number } {
  let count = 0;
  const out = code.replace(DATA_GUARD, (whole: string, _quote: string, body: string) => {
    if (!body.includes('import.meta.resolve not supported')) return whole;
    count += 1;
    return RUNTIME_GUARD;
  });
  return { code: out, count };
}

function cspSafeBuild(): Plugin {
  let outDir = 'dist';
  return {
    name: 'dunmora-csp-safe-build',
    apply: 'build',
    enforce: 'post',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    generateBundle(_options, bundle) {
      for (const item of Object.values(bundle)) {
        if (item.type === 'chunk' && !item.fileName.includes('-legacy')) {
          const { code, count } = withoutDataGuards(item.code);
          if (count > 1) this.error(`${item.fileName}: ${count} data: guards`);
          item.code = code;
        }
      }
    },
    closeBundle() {
      const file = resolve(outDir, 'index.html');
      const { code: html } = withoutDataGuards(readFileSync(file, 'utf8'));
      writeFileSync(file, html);
      for (const name of readdirSync(resolve(outDir, 'assets'))) {
        const text = readFileSync(resolve(outDir, 'assets', name), 'utf8');
        if (text.includes('data:text/javascript')) this.error(`${name} still imports a data: script`);
      }
      if (html.includes('data:text/javascript')) this.error('index.html still imports a data: script');
      writeFileSync(resolve(outDir, 'csp-hashes.txt'), inlineScriptHashes(html).join('\n') + '\n');
    },
  };
}

// The files index.html loads are the ones the shell needs for its first render: the entry with
// the application's own start code, and the libraries in chunks of their own ("react", and
// "kit" for the rest), so that the browser reads them side by side instead of one long file
// after the other. The libraries are grouped by the set of chunks that use them: those that
// only pages (or the answer validator) use load with them, on demand, after the first render.
const LIBRARIES = {
  groups: [
    { name: 'react', test: /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 2 },
    { name: 'kit', test: /[\\/]node_modules[\\/]/, entriesAware: true, priority: 1 },
  ],
};

/**
 * The file name of a chunk: "kit~index~GeneralPage~..." (the libraries that the entry and those
 * pages share) becomes "kit-HASH.js"; a library chunk of pages alone "lib-HASH.js".
 */
export function chunkFileName(name: string): string {
  if (!name.startsWith('kit~')) return `assets/${name}-[hash].js`;
  return name.split('~').includes('index') ? 'assets/kit-[hash].js' : 'assets/lib-[hash].js';
}

// The legacy plugin builds each polyfill chunk from the polyfills it found in every chunk,
// taken chunk by chunk in the order of the chunk list its renderChunk hook is handed; its
// output follows that order. The bundler renders chunks in parallel, and that list comes in a
// different order from one build to the next (with the library groups above), so the same
// sources gave polyfill chunks with their modules in another order, other bytes and another
// file name. The plugin is handed the list in an order of the chunks' own: by name, then by
// their modules.
type ListedChunk = { name: string; moduleIds: string[] };
type ChunkList = Record<string, ListedChunk>;

/** The keys of CHUNKS (file names with hash placeholders, which vary) in the chunks' own order. */
export function stableChunkOrder(chunks: ChunkList): string[] {
  const key = (k: string) => `${chunks[k].name}\0${chunks[k].moduleIds.join('\0')}`;
  // Code unit order, not the locale's.
  return Object.keys(chunks).sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0));
}

/** The reverse of the bundler's order: the reproducibility check's second build (DUNMORA_WEB_CHUNKS_REVERSED). */
export function reversedChunkOrder(chunks: ChunkList): string[] {
  return Object.keys(chunks).reverse();
}

type RenderChunkMeta = { chunks: ChunkList };
type RenderChunk = (this: unknown, code: string, chunk: unknown, options: unknown, meta: RenderChunkMeta) => unknown;

/** PLUGINS, whose renderChunk hooks are handed the chunk list in ORDER. */
export function handingChunksInOrder(plugins: Plugin[], order: (chunks: ChunkList) => string[]): Plugin[] {
  for (const plugin of plugins) {
    const hook = plugin.renderChunk as RenderChunk | { handler: RenderChunk } | undefined;
    if (!hook) continue;
    const handler = typeof hook === 'function' ? hook : hook.handler;
    const ordered = new WeakMap<ChunkList, ChunkList>();  // one list per output
    const wrapped: RenderChunk = function (code, chunk, options, meta) {
      let chunks = ordered.get(meta.chunks);
      if (!chunks) {
        chunks = Object.fromEntries(order(meta.chunks).map((k) => [k, meta.chunks[k]]));
        ordered.set(meta.chunks, chunks);
      }
      // The other members of the hook's meta (a lazily made magicString) stay as they are.
      return handler.call(this, code, chunk, options, Object.create(meta, { chunks: { value: chunks } }));
    };
    (plugin as { renderChunk: unknown }).renderChunk = typeof hook === 'function' ? wrapped : { ...hook, handler: wrapped };
  }
  return plugins;
}

function legacyPlugins(): Plugin[] {
  let plugins = handingChunksInOrder(legacy({ targets: ['defaults'], modernPolyfills: true }), stableChunkOrder);
  // The reproducibility check builds a second time with the list reversed before it is put in
  // order, so that a build that no longer orders it differs from the first.
  if (process.env.DUNMORA_WEB_CHUNKS_REVERSED === '1') plugins = handingChunksInOrder(plugins, reversedChunkOrder);
  return plugins;
}

export default defineConfig({
  plugins: [react(), legacyPlugins(), cspSafeBuild()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    // terser for both bundles: the default minifier's output of the legacy bundle fails at
    // start (an engine without modules then shows nothing).
    minify: 'terser',
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        codeSplitting: LIBRARIES,
        chunkFileNames: (chunk: { name: string }) => chunkFileName(chunk.name),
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
    // The test command runs these beside both compilers: on 2 CPUs a page test has taken 7 s.
    // A test may wait several times, each up to the waits' deadline (src/test/setup.ts).
    testTimeout: 60_000,
  },
});
