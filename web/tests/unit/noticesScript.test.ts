import { describe, expect, it } from 'vitest';
// @ts-expect-error the build script is plain JavaScript without types
import { debianDeclaredLicenses, declaredLicenses } from '../../scripts/notices.mjs';

const spdx = (name: string) => ({ name, url: `https://spdx.org/licenses/${name}.html` });

describe('the licences a component declares', () => {
  it.each([
    ['MIT', [spdx('MIT')]],
    ['(MIT OR Apache-2.0)', [spdx('MIT'), spdx('Apache-2.0')]],
    ['Apache-2.0 WITH LLVM-exception', [spdx('Apache-2.0'), spdx('LLVM-exception')]],
    ['MIT AND MIT', [spdx('MIT')]],
    ['GPL-2.0+', [spdx('GPL-2.0+')]],
    ['UNKNOWN', []],
    ['LicenseRef-see-notice', []],
    ['SEE LICENSE IN LICENSE.md', []],
  ])('%s', (expression, declared) => {
    expect(declaredLicenses(expression)).toEqual(declared);
  });

  it('reads every licence a Debian copyright file names, once, with that file as the address', () => {
    const text = [
      'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
      '',
      'Files: *',
      'License: LGPL-2.1+ and BSD-3-clause',
      '',
      'Files: tools/*',
      'License: GPL-2+',
      '',
      'License: LGPL-2.1+',
      ' The text of the licence.',
    ].join('\n');
    const file = '/usr/share/doc/libexample1/copyright';
    expect(debianDeclaredLicenses(text, file)).toEqual(
      ['LGPL-2.1+', 'BSD-3-clause', 'GPL-2+'].map((name) => ({ name, url: `file://${file}` })),
    );
  });
});
