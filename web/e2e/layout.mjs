// The layout check of the browser runs: what a user sees at once. Every visible control,
// panel and toast lies inside the window; no text is drawn in capitals but a form's group
// heading; a slider's value label shares the slider's line; an application icon sits in the
// name element beside its name, on the name's line.
import assert from 'node:assert/strict';

/** The window sizes the settings window is checked at: its own and its minimum. */
export const WINDOW_SIZES = [
  { width: 780, height: 620 },
  { width: 680, height: 580 },
];

/** Waits until no entrance or exit animation of the page is running. */
export async function settle(page) {
  // Endless ones (spinners, loading placeholders) are left running.
  const ended = () =>
    page.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
          .map((a) => a.finished.catch(() => {})),
      ),
    );
  await ended();
  // the kit's motions run on transitions that document.getAnimations() lists only while they run
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await ended();
}

/** The problems of what the page shows now (an empty list when there are none). */
export function layoutProblems(page) {
  return page.evaluate(() => {
    const out = [];
    const W = window.innerWidth;
    const H = window.innerHeight;
    const name = (el) => {
      const text = (el.getAttribute('aria-label') || el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 40);
      const cls = typeof el.className === 'string' ? el.className.split(/\s+/).filter(Boolean).slice(0, 2).join('.') : '';
      return `${el.tagName.toLowerCase()}${cls ? `.${cls}` : ''} "${text}"`;
    };
    const shown = (el) => {
      const cs = getComputedStyle(el);
      return cs.visibility !== 'hidden' && cs.display !== 'none';
    };
    // The part of an element the user can see: its box cut by the scrolling areas around it
    // (and by the fixed layer it belongs to); null when nothing of it is left.
    const seen = (el) => {
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1 || !shown(el)) return null;
      let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      for (let a = el.parentElement; a && a !== document.body && a !== document.documentElement; a = a.parentElement) {
        const cs = getComputedStyle(a);
        if (cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0) return null;
        const fixed = cs.position === 'fixed';
        const scrolls = /(auto|scroll)/.test(cs.overflowX + cs.overflowY);
        if (scrolls || (fixed && cs.overflow !== 'visible')) {
          const c = a.getBoundingClientRect();
          box = {
            left: Math.max(box.left, c.left),
            top: Math.max(box.top, c.top),
            right: Math.min(box.right, c.right),
            bottom: Math.min(box.bottom, c.bottom),
          };
          if (box.right - box.left < 1 || box.bottom - box.top < 1) return null;
        }
        // A fixed layer is placed against the window: what holds it does not cut it.
        if (fixed) break;
      }
      return box;
    };
    const CONTROLS = [
      'button',
      'input:not([type="hidden"])',
      'textarea',
      '[role="switch"]',
      '[role="slider"]',
      '.ant-select',
      '.ant-segmented',
      '.ant-radio-wrapper',
      '.ant-checkbox-wrapper',
      '.ant-picker',
      '.ant-input-number',
      '.ant-slider',
      '.ant-tag',
      '.dm-kbd',
      '.dm-swatch',
      '.ant-message-notice',
      '.ant-notification-notice',
      '.ant-drawer-content-wrapper',
      '.ant-modal-container',
      '.ant-popover-container',
      '.ant-dropdown-menu',
      '.ant-select-dropdown',
      '.ant-tooltip-container',
    ].join(',');
    for (const el of document.querySelectorAll(CONTROLS)) {
      const box = seen(el);
      if (!box) continue;
      if (box.left < -1 || box.top < -1 || box.right > W + 1 || box.bottom > H + 1) {
        const r = el.getBoundingClientRect();
        out.push(`outside the ${W}x${H} window: ${name(el)} at ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`);
      }
    }
    // Texts in capitals: only a form's group heading is set in upper case.
    for (const el of document.querySelectorAll('body *')) {
      const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
      if (!own || !seen(el)) continue;
      const tt = getComputedStyle(el).textTransform;
      if (tt !== 'none' && !el.classList.contains('dm-form-group')) out.push(`text drawn with text-transform ${tt}: ${name(el)}`);
    }
    // A slider's value label sits on the slider's line.
    for (const row of document.querySelectorAll('.dm-field-slider')) {
      const slider = row.querySelector('.ant-slider');
      if (!slider || !seen(slider)) continue;
      const s = slider.getBoundingClientRect();
      for (const child of row.children) {
        if (child === slider || !seen(child)) continue;
        const c = child.getBoundingClientRect();
        const mid = (c.top + c.bottom) / 2;
        if (mid < s.top || mid > s.bottom) out.push(`not on its slider's line: ${name(child)}`);
      }
    }
    // An application icon stands in the name element, centred on the name's line.
    for (const icon of document.querySelectorAll('.dm-app-icon, .dm-app-icon-fallback, .dm-app-icon-loading')) {
      if (!seen(icon)) continue;
      const holder = icon.closest('.dm-rule-name, .dm-picker-app');
      if (!holder) {
        out.push(`application icon outside its name element: ${name(icon.parentElement)}`);
        continue;
      }
      const i = icon.getBoundingClientRect();
      for (const other of holder.children) {
        if (other.contains(icon) || !seen(other)) continue;
        const o = other.getBoundingClientRect();
        if (Math.abs((i.top + i.bottom) / 2 - (o.top + o.bottom) / 2) > 2) out.push(`application icon off its name's line: ${name(holder)}`);
        if (i.right > o.left + 1 && i.left < o.right - 1) out.push(`application icon over its name: ${name(holder)}`);
      }
    }
    return out;
  });
}

/**
 * Checks what the page shows at each window size (its own, then its minimum; the first size
 * is restored afterwards); `shoot(size)` may take a screenshot before the check fails.
 */
export async function checkLayout(page, what, { sizes = WINDOW_SIZES, shoot } = {}) {
  const problems = [];
  for (const size of sizes) {
    await page.setViewportSize(size);
    await settle(page);
    if (shoot) await shoot(size);
    for (const p of await layoutProblems(page)) problems.push(`${size.width}x${size.height}: ${p}`);
  }
  await page.setViewportSize(sizes[0]);
  assert.deepEqual(problems, [], `layout of ${what}`);
}

/** The toast messages on screen: their text and box, for the placement checks. */
export function messageBoxes(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.ant-message-notice')].map((el) => {
      const r = el.getBoundingClientRect();
      return { text: el.textContent.trim(), top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: window.innerHeight, width: window.innerWidth };
    }),
  );
}

/** Asserts that every toast on screen sits at the bottom, 24 px above the window's lower edge. */
export async function checkMessagePlacement(page, what) {
  const boxes = await messageBoxes(page);
  assert.ok(boxes.length > 0, `a toast on screen (${what})`);
  const last = boxes.reduce((a, b) => (b.bottom > a.bottom ? b : a));
  assert.ok(Math.abs(last.height - 24 - last.bottom) <= 1, `the lowest toast "${last.text}" ends 24 px above the lower edge (${what}): its box is ${JSON.stringify(last)}`);
  for (const b of boxes) assert.ok(b.top >= 0 && b.bottom <= b.height && b.left >= 0 && b.right <= b.width, `toast "${b.text}" inside the window (${what}): ${JSON.stringify(b)}`);
}
