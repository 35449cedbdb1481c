import { describe, expect, it } from 'vitest';
import { requireArchiveHost } from '../../../src/data/archive';

describe('where an archive may be asked for', () => {
  it.each([
    ['the Windows program', true, 'windows', null],
    ['the tablet app', true, 'android', 'ARCHIVE_PC_REQUIRED'],
    ['a browser on Windows', false, 'windows', 'ARCHIVE_PC_REQUIRED'],
    ['the browser preview', false, 'browser', 'ARCHIVE_PC_REQUIRED'],
  ] as const)('%s', (_case, native, platform, code) => {
    let failure: unknown = null;
    try {
      requireArchiveHost({ native, platform });
    } catch (error) {
      failure = error;
    }
    if (code === null) expect(failure).toBeNull();
    else expect(failure).toMatchObject({ code, message: '자료 보관은 PC에서 진행해주세요.' });
  });
});
