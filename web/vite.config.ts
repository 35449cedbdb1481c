import { defineConfig, type Plugin } from 'vite';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { clientFormatsDocument, type Edition } from './src/data/clientFormats.ts';
import { USER_MANUAL } from './src/data/manual/document.ts';
import { MANUAL_PAGE_CSS, manualPageHtml } from './src/data/manual/page.ts';
import { noticeFiles } from './scripts/notices.mjs';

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

// The printable manual and its data beside the client: the page, its styles (with the
// dialog's, for pages that bind it through /user-manual.js) and the manual document.
function userManualFiles(): Plugin {
  return {
    name: 'qv-user-manual',
    apply: 'build',
    buildStart() {
      this.emitFile({
        type: 'chunk',
        id: 'src/ui/manualStandalone.ts',
        fileName: 'user-manual.js',
        preserveSignature: 'strict',
      });
    },
    generateBundle() {
      const dialogCss = readFileSync(new URL('./src/ui/manual.css', import.meta.url), 'utf8');
      this.emitFile({
        type: 'asset',
        fileName: 'user-manual.json',
        source: `${JSON.stringify(USER_MANUAL, null, 2)}\n`,
      });
      this.emitFile({ type: 'asset', fileName: 'user-manual.html', source: manualPageHtml(USER_MANUAL) });
      this.emitFile({ type: 'asset', fileName: 'user-manual.css', source: `${MANUAL_PAGE_CSS}\n${dialogCss}` });
    },
  };
}

// The component notices of this build: the packages its modules come from, the libraries the
// desktop programs link (scripts/runtime-libraries.json) and the tablet app's components (the
// same screens and the tools that build them, for the package in resources/paired-hub), each
// with its licence text.
const TABLET_MANIFEST = 'paired-hub/server/android-package/manifest.json';

function componentNotices(): Plugin {
  return {
    name: 'qv-component-notices',
    apply: 'build',
    generateBundle() {
      const webRoot = fileURLToPath(new URL('.', import.meta.url));
      const manifest = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'));
      const { libraries } = JSON.parse(
        readFileSync(new URL('./scripts/runtime-libraries.json', import.meta.url), 'utf8'),
      );
      const files = noticeFiles({
        webRoot,
        moduleIds: [...this.getModuleIds()],
        buildVersion: manifest.version,
        libraries,
        target: `${process.arch === 'x64' ? 'x86_64' : process.arch}-linux-gnu`,
        tablet: {
          manifestName: TABLET_MANIFEST,
          manifestText: readFileSync(new URL(`../resources/${TABLET_MANIFEST}`, import.meta.url), 'utf8'),
        },
      });
      for (const [fileName, source] of Object.entries(files)) this.emitFile({ type: 'asset', fileName, source });
    },
  };
}

export default defineConfig(({ mode }) => {
  const edition = editionOf(mode);
  return {
    define: { __QV_EDITION__: JSON.stringify(edition) },
    oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
    plugins: [clientFormatsFile(edition), userManualFiles(), componentNotices()],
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
