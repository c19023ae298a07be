// The per-launch style nonce the program writes into the page's meta tag; the component kit
// puts it on the style elements it adds at run time.
const PLACEHOLDER = '__DUNMORA_CSP_NONCE__';

export function readCspNonce(doc: Document = document): string | undefined {
  const value = doc.querySelector('meta[name="dunmora-csp-nonce"]')?.getAttribute('content') ?? '';
  // Served by the Vite dev server the placeholder is still there: no nonce then.
  if (!value || value === PLACEHOLDER) return undefined;
  return value;
}
