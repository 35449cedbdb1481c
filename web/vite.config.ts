import { defineConfig, type Plugin } from 'vite';
import { clientFormatsDocument, type Edition } from './src/data/clientFormats.ts';

// One source tree, two builds: the shop edition is the program's embedded client
// ("dist/client"); the headquarters channel embeds its own variant, whose formats
// document names its edition so the native start-up check accepts it.
function editionOf(mode: string): Edition {
  return mode === 'headquarters' ? 'headquarters' : 'store';
}

function clientFormatsFile(edition: Edition): Plugin {
  return {
    name: 'qv-client-formats',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'qv-client-formats.json',
        source: clientFormatsDocument(edition),
      });
    },
  };
}

export default defineConfig(({ mode }) => {
  const edition = editionOf(mode);
  return {
    define: { __QV_EDITION__: JSON.stringify(edition) },
    oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
    plugins: [clientFormatsFile(edition)],
    build: {
      outDir: edition === 'headquarters' ? 'dist/client-headquarters' : 'dist/client',
      emptyOutDir: true,
      // Fonts and images stay files of their own: the program serves every file
      // from its embedded table and the policy admits fonts from the origin.
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      chunkSizeWarningLimit: 4096,
      rolldownOptions: { checks: { pluginTimings: false } },
    },
    test: {
      environment: 'happy-dom',
      include: ['tests/unit/**/*.test.{ts,tsx}'],
      setupFiles: ['tests/support/setup.ts'],
    },
  };
});
