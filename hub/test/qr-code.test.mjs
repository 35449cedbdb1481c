import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { encodeQr, qrSvg } from '../src/qr-code.mjs';

const matrixDigest = (modules) => crypto.createHash('sha256')
  .update(modules.map((row) => row.map((dark) => (dark ? '1' : '0')).join('')).join('\n')).digest('hex');

test('QR symbols match symbols an independent decoder read back', () => {
  // Both matrices were decoded to exactly these texts by a separate QR reader when recorded.
  const cases = [
    { text: 'qv-pair-v2.QjKEsunhAPG8tLa_ZPeQipf_MpB8l_-0', size: 33, digest: '2476b34c108772ce23d69e3a606253f45c65e0a8889c3534f6657dbbe4add0a4' },
    { text: `https://192.168.137.1:43181#${'x'.repeat(120)}`, size: 49, digest: '77907fbd20c4ebff7d711f68c61159685f96e1ad2e51c83f2f80178fba177dd8' },
  ];
  for (const row of cases) {
    const modules = encodeQr(row.text);
    assert.equal(modules.length, row.size, row.text);
    assert.equal(matrixDigest(modules), row.digest, row.text);
  }
});

test('QR structure: finder patterns, timing, and the format bits of level M with mask 0', () => {
  const modules = encodeQr('hi');
  const size = modules.length;
  assert.equal(size, 21, 'two bytes fit version 1');
  const finderRow = [true, true, true, true, true, true, true];
  for (const [x, y] of [[0, 0], [size - 7, 0], [0, size - 7]]) {
    assert.deepEqual(modules[y].slice(x, x + 7), finderRow);
    assert.deepEqual(modules[y + 1].slice(x, x + 7), [true, false, false, false, false, false, true]);
  }
  for (let i = 8; i < size - 8; i += 1) assert.equal(modules[6][i], i % 2 === 0, `timing at ${i}`);
  // Format information for level M, mask 0 is 101010000010010 (most significant bit first).
  const expected = '101010000010010'.split('').map((c) => c === '1').reverse();
  const read = [0, 1, 2, 3, 4, 5, 7, 8].map((y) => modules[y][8]).concat([7, 5, 4, 3, 2, 1, 0].map((x) => modules[8][x]));
  assert.deepEqual(read, expected);
  assert.equal(modules[size - 8][8], true, 'the dark module');
});

test('QR limits and SVG output', () => {
  assert.equal(encodeQr('한'.repeat(70)).length, 57, '210 bytes need version 10');
  assert.throws(() => encodeQr('x'.repeat(300)), RangeError);
  const svg = qrSvg('qv-pair-v2.token');
  assert.ok(svg.startsWith('<svg'));
  assert.ok(!/<script|<foreignobject| onload=/i.test(svg));
});
