// Settings front end figures (a measuring program, not a test; nothing is judged here):
//   - bytes of the built page: modern JS, legacy JS and CSS, raw and gzip-compressed;
//   - time from navigation to the first render of the component gallery (its mark
//     "gallery-first-render") and to the first contentful paint, in headless chromium,
//     median/min/max over N fresh page loads (DUNMORA_BENCH_LOADS, default 20).
// Needs web/dist and web/dist-gallery (scripts/web.sh builds both). Run: node bench/web_bench.mjs
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { launch, serve, waitInPage } from '../web/browser/lib.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'web', 'dist');
const loads = Number(process.env.DUNMORA_BENCH_LOADS || 20);

function sizes() {
  const groups = { 'modern js': [], 'legacy js': [], css: [], html: [] };
  for (const name of readdirSync(join(dist, 'assets'))) {
    const file = join(dist, 'assets', name);
    if (name.endsWith('.css')) groups.css.push(file);
    else if (name.endsWith('.js')) groups[name.includes('-legacy') ? 'legacy js' : 'modern js'].push(file);
  }
  groups.html.push(join(dist, 'index.html'));
  const rows = [];
  for (const [group, files] of Object.entries(groups)) {
    let raw = 0;
    let gz = 0;
    for (const f of files) {
      raw += statSync(f).size;
      gz += gzipSync(readFileSync(f), { level: 9 }).length;
    }
    rows.push({ group, files: files.length, raw, gzip: gz });
  }
  return rows;
}

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return `median ${mid.toFixed(1)} ms, min ${s[0].toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms`;
};

async function firstRender() {
  const server = await serve(join(root, 'web', 'dist-gallery'), { csp: true });
  const { context, close } = await launch();
  const render = [];
  const fcp = [];
  try {
    for (let i = 0; i < loads; i += 1) {
      const page = await context.newPage();
      await page.goto(`${server.url}/gallery.html?theme=apple&lang=en`);
      await waitInPage(page, () => performance.getEntriesByName('gallery-first-render').length > 0, 'the first render');
      await waitInPage(page, () => performance.getEntriesByName('first-contentful-paint').length > 0, 'the first paint');
      const t = await page.evaluate(() => ({
        render: performance.getEntriesByName('gallery-first-render')[0].startTime,
        fcp: performance.getEntriesByName('first-contentful-paint')[0].startTime,
      }));
      render.push(t.render);
      fcp.push(t.fcp);
      await page.close();
    }
  } finally {
    await close();
    await server.close();
  }
  return { render, fcp };
}

console.log('bundle (web/dist):');
for (const r of sizes()) console.log(`  ${r.group.padEnd(10)} ${String(r.files).padStart(2)} files  raw ${kb(r.raw).padStart(11)}  gzip ${kb(r.gzip).padStart(10)}`);
const t = await firstRender();
console.log(`gallery, ${loads} loads in headless chromium (780x620):`);
console.log(`  navigation -> first render   ${stats(t.render)}`);
console.log(`  navigation -> first paint    ${stats(t.fcp)}`);
