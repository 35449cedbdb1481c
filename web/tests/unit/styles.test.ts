import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { checkStyles } from '../../scripts/styles.mjs';

const SRC = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../src');

let folder: string | null = null;
afterEach(() => {
  if (folder) rmSync(folder, { recursive: true, force: true });
  folder = null;
});

/** A source tree of the given files (path below src → text). */
function tree(files: Record<string, string>): string {
  folder = mkdtempSync(path.join(tmpdir(), 'qv-styles-'));
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    writeFileSync(path.join(folder, name), text);
  }
  return folder;
}

// The calendar's absolutely placed block and the chart editor's paragraph share a class name.
const CALENDAR = "export const Block = () => <button class='qv-appointments-block' />;";
const EDITOR =
  "export const Paragraph = () => <p class='qv-block' />; export const Chart = () => <div class='qv-chart' />;";

describe('page styles stay on their page', () => {
  it('holds for the client', () => {
    expect(checkStyles(SRC).map((p) => `${p.file}: "${p.selector}" ${p.problem}`)).toEqual([]);
  });

  it.each([
    [
      'a rule of the shared sheet styles a class two pages use',
      {
        'pages/work/work.css': '.qv-block { position: absolute; }',
        'pages/appointments/Page.tsx': "<button class='qv-block' />",
        'pages/chart/chart.css': '.qv-block { margin: 0; }',
        'pages/chart/Editor.tsx': EDITOR,
      },
      ['pages/chart/chart.css: .qv-block'],
    ],
    [
      "a page's rule in the shared sheet",
      {
        'pages/work/work.css': '.qv-appointments-block { position: absolute; }',
        'pages/appointments/Page.tsx': CALENDAR,
      },
      ['pages/work/work.css: .qv-appointments-block'],
    ],
    [
      "a page's bare rule for a class of the shared client, inside @media too",
      {
        'pages/chart/chart.css': '@media (max-width: 700px) { .qv-dialog { position: fixed; } }',
        'pages/chart/Editor.tsx': "<dialog class='qv-dialog' />",
        'pages/work/Dialog.tsx': "<div class='qv-dialog' />",
      },
      ['pages/chart/chart.css: .qv-dialog'],
    ],
    [
      "a print rule of a page that hides every other page's content",
      {
        'pages/customers/paper.css':
          '@media print { body * { visibility: hidden; } .qv-paper-sheet * { visibility: visible; } }',
        'pages/customers/Paper.tsx': "<div class='qv-paper-sheet' />",
      },
      ['pages/customers/paper.css: body *'],
    ],
    [
      'scoped rules, a class made at run time, keyframes and one selector of a list',
      {
        'pages/chart/chart.css': [
          '.qv-chart .qv-dialog, .qv-block { margin: 0; }',
          '.qv-chart-tool-pen canvas { cursor: crosshair; }',
          '@keyframes qv-pulse { from { opacity: 0; } to { opacity: 1; } }',
          '/* .qv-dialog { nothing } */',
        ].join('\n'),
        'pages/chart/Editor.tsx': `${EDITOR} const tool = (t: string) => \`qv-chart-tool-\${t}\`;`,
        'pages/work/Dialog.tsx': "<div class='qv-dialog' />",
        'ui/styles.css': '.qv-dialog { padding: 4px; }',
      },
      [],
    ],
  ])('%s', (_name, files, expected) => {
    const found = checkStyles(tree(files)).map((p) => `${p.file.split(path.sep).join('/')}: ${p.selector}`);
    expect(found).toEqual(expected);
  });
});
