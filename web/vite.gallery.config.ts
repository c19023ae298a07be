// The component gallery (development only; never embedded in the program): every shared
// component in one page, built into dist-gallery/.
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  build: {
    outDir: 'dist-gallery',
    emptyOutDir: true,
    cssCodeSplit: false,
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: { input: 'gallery.html' },
  },
});
