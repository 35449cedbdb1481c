import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { checkReadsOnce, readsOnceAfterAction } from '../../scripts/readOnce.mjs';
import { scaledLimit } from '../../../tests/support/loadScale.mjs';

const at = (relative: string) => fileURLToPath(new URL(relative, import.meta.url));

describe('reads of a page state once right after an action', () => {
  it(
    'are in none of the browser, program and real-window tests',
    () => {
      expect(checkReadsOnce(['../e2e', '../browser', '../engine'].map(at))).toEqual([]);
    },
    scaledLimit(30_000),
  );

  it.each([
    [
      'finds a disabled state read after a click',
      `await page.getByRole('button', { name: '취소' }).click();\nassert.equal(await section.isDisabled(), false);`,
      ['2: assert.equal(await section.isDisabled(), false);'],
    ],
    [
      'finds a value read after typing, over two lines and past a comment',
      `await days.pressSequentially('4일5');\n// digits only\nassert.equal(\n  await days.inputValue(),\n  '45',\n);`,
      [`3: assert.equal( await days.inputValue(), '45', );`],
    ],
    [
      'finds a count read inside a computed value after choosing an option',
      `await filter.selectOption('deferred');\nassert.ok((await list.getByRole('listitem').count()) >= 1);`,
      [`2: assert.ok((await list.getByRole('listitem').count()) >= 1);`],
    ],
    [
      'passes a wait between the action and the read',
      `await save.click();\nawait done.waitFor();\nassert.equal(await done.count(), 1);`,
      [],
    ],
    [
      'finds a read after an action with other statements but no wait between them',
      `await summary.click();\nassert.deepEqual(questions, ['닫을까요?']);\nassert.equal(await name.inputValue(), '와이파이');`,
      [`3: assert.equal(await name.inputValue(), '와이파이');`],
    ],
    [
      'passes a read after a wait that follows the action',
      `await summary.click();\nconst shown = await dialog.textContent();\nawait dialog.waitFor();\nassert.equal(await name.inputValue(), '와이파이');`,
      [],
    ],
    [
      'passes a read in the next test after an action in the one before',
      `  await save.click();\n});\n\ntest('again', async () => {\n  assert.equal(await done.count(), 0);`,
      [],
    ],
    ['passes a polled read', `await cancel.click();\nawait settlesTo(() => section.isDisabled(), false, 'open');`, []],
    ['passes a read before any action', `assert.equal(await field.inputValue(), '30');\nawait field.fill('');`, []],
    ['passes a read of what the test itself computes', `await button.click();\nassert.equal(await requests(), 1);`, []],
  ])('%s', (_case, text, expected) => {
    expect(readsOnceAfterAction(text)).toEqual(expected);
  });
});
