// Finds assertions in the browser, program and real-window tests that read a page's state once
// straight after an action on it: `await x.click();` followed by
// `assert.equal(await y.isDisabled(), true)`. The page changes a moment after the action, so such a
// read passes or fails by chance on a loaded machine; the test polls the state instead
// (`settlesTo`/`waitUntil` of tests/browser/support/waits.mjs, or a locator's `waitFor`).
// `node scripts/readOnce.mjs` prints each finding and fails when there is one.
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ACTION =
  /^await\s[^;]*\.(?:click|dblclick|tap|check|uncheck|setChecked|fill|press|pressSequentially|type|selectOption|setInputFiles)\(/;
const READ_ONCE =
  /^assert(?:\.\w+)?\(\s*\(?\s*await\s[^;]*\.(?:isDisabled|isEnabled|isChecked|isVisible|isHidden|isEditable|inputValue|textContent|innerText|innerHTML|getAttribute|count|allInnerTexts|allTextContents)\(/;

// A statement that waits for the page: what follows it reads a state the wait saw reached.
const WAIT =
  /\b(?:waitFor|waitForURL|waitForLoadState|waitForFunction|waitForSelector|waitForEvent|waitForResponse|waitForRequest|waitUntil|settlesTo|staysAt)\(/;
// A statement that starts a test or a function: an action before it belongs to another body.
const START = /^(?:test|it|describe)\(|^(?:export\s+)?(?:async\s+)?function\b|=>\s*\{$/;

/** The statements of `text` with the line each starts on: comments dropped, lines joined up to a `;`, `{` or `}`. */
function statements(text) {
  const found = [];
  let current = '';
  let start = 0;
  text.split('\n').forEach((raw, index) => {
    const line = raw.trim();
    if (line === '' || line.startsWith('//') || line.startsWith('*') || line.startsWith('/*')) return;
    if (current === '') start = index + 1;
    current = current === '' ? line : `${current} ${line}`;
    if (/[;{}]$/.test(line)) {
      found.push({ line: start, text: current });
      current = '';
    }
  });
  if (current !== '') found.push({ line: start, text: current });
  return found;
}

/** "<line>: <statement>" for each read-once assertion after an action with no wait between them in `text`. */
export function readsOnceAfterAction(text) {
  const found = [];
  let acted = false;
  for (const statement of statements(text)) {
    if (WAIT.test(statement.text) || START.test(statement.text)) acted = false;
    else if (acted && READ_ONCE.test(statement.text)) found.push(`${statement.line}: ${statement.text}`);
    if (ACTION.test(statement.text)) acted = true;
  }
  return found;
}

/** The findings of every test file (`*.mjs`) under `folders`, as "<file>:<line>: <statement>". */
export function checkReadsOnce(folders) {
  const found = [];
  for (const folder of folders) {
    for (const entry of readdirSync(folder, { recursive: true, withFileTypes: true })) {
      if (!entry.isFile() || !entry.name.endsWith('.test.mjs')) continue;
      const file = path.join(entry.parentPath, entry.name);
      for (const finding of readsOnceAfterAction(readFileSync(file, 'utf8'))) {
        found.push(`${path.relative(path.dirname(folders[0]), file)}:${finding}`);
      }
    }
  }
  return found;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const tests = fileURLToPath(new URL('../tests/', import.meta.url));
  const found = checkReadsOnce(['e2e', 'browser', 'engine'].map((folder) => path.join(tests, folder)));
  for (const finding of found) console.error(`reads a state once right after an action: ${finding}`);
  process.exit(found.length === 0 ? 0 : 1);
}
