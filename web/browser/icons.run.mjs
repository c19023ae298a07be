// The built page's icons are the program's icon (assets/icons/dunmora.ico), in every size the
// browser may ask for: index.html names the icon file itself with all of its sizes, and each
// PNG it names is of its stated size and the same image as the icon's entry of that size
// where the icon has one. The window's colours start as the first theme's.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(web, 'dist');
const programIcon = readFileSync(join(web, '..', 'assets', 'icons', 'dunmora.ico'));
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const failures = [];
let passed = 0;
const check = (ok, what) => (ok ? (passed += 1) : failures.push(what));

/** The entries of an ICO file: size (256 for 0) -> image bytes. */
function icoEntries(ico) {
  const out = new Map();
  for (let i = 0; i < ico.readUInt16LE(4); i++) {
    const at = 6 + 16 * i;
    out.set(ico[at] || 256, ico.subarray(ico.readUInt32LE(at + 12), ico.readUInt32LE(at + 12) + ico.readUInt32LE(at + 8)));
  }
  return out;
}
const entries = icoEntries(programIcon);
const links = [...html.matchAll(/<link\s+rel="(icon|apple-touch-icon)"([^>]*)>/g)].map((m) => ({
  href: /href="([^"]+)"/.exec(m[2])?.[1] ?? '',
  sizes: /sizes="([^"]+)"/.exec(m[2])?.[1] ?? '',
}));

const ico = links.find((l) => l.href === '/favicon.ico');
check(ico !== undefined, 'index.html does not name /favicon.ico');
check(readFileSync(join(dist, 'favicon.ico')).equals(programIcon), 'favicon.ico is not the program icon');
const allSizes = [...entries.keys()].sort((a, b) => a - b).map((n) => `${n}x${n}`).join(' ');
check(ico?.sizes === allSizes, `favicon.ico is named with the sizes "${ico?.sizes}", not "${allSizes}"`);

const pngs = links.filter((l) => l.href.endsWith('.png'));
check(pngs.length >= 5, `only ${pngs.length} PNG icons named`);
for (const link of pngs) {
  const png = readFileSync(join(dist, link.href.slice(1)));
  const size = `${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`;
  check(size === link.sizes, `${link.href} is ${size}, named as ${link.sizes}`);
  const entry = entries.get(png.readUInt32BE(16));
  if (entry) check(png.equals(entry), `${link.href} is not the program icon's ${size} image`);
}
check(/<meta name="theme-color" content="#f5f5f7" \/>/.test(html), 'no theme-color of the first theme');
check(/<meta name="color-scheme" content="light" \/>/.test(html), 'no light color-scheme');

console.log(`icons: favicon.ico (${entries.size} sizes) and ${pngs.length} PNG icons`);
for (const f of failures) console.error(`FAIL ${f}`);
console.log(`${passed} passed, ${failures.length} failed`);
process.exit(failures.length ? 1 : 0);
