import { test } from 'node:test';
import assert from 'node:assert/strict';
import jsQR from 'jsqr';
import { encodeQr, qrSvg } from '../src/qr-code.mjs';

const SCALE = 4;
const QUIET = 4;

/** Draws a module matrix as an RGBA image (black on white, a quiet zone around it) for the decoder. */
function render(modules) {
  const side = (modules.length + 2 * QUIET) * SCALE;
  const pixels = new Uint8ClampedArray(side * side * 4).fill(255);
  modules.forEach((row, y) => row.forEach((dark, x) => {
    if (!dark) return;
    for (let dy = 0; dy < SCALE; dy += 1) {
      for (let dx = 0; dx < SCALE; dx += 1) {
        const at = (((y + QUIET) * SCALE + dy) * side + (x + QUIET) * SCALE + dx) * 4;
        pixels.fill(0, at, at + 3);
      }
    }
  }));
  return { pixels, side };
}

function decode(modules) {
  const { pixels, side } = render(modules);
  const found = jsQR(pixels, side, side, { inversionAttempts: 'dontInvert' });
  assert.ok(found, 'the decoder finds a symbol');
  return Buffer.from(found.binaryData).toString('utf8');
}

/** The module matrix an SVG of qrSvg draws: one "M x y h1v1h-1z" square per dark module. */
function modulesOfSvg(svg) {
  const full = Number(/viewBox="0 0 (\d+) \1"/.exec(svg)[1]);
  const size = full - 2 * QUIET;
  const modules = Array.from({ length: size }, () => new Array(size).fill(false));
  for (const [, x, y] of svg.matchAll(/M(\d+) (\d+)h1v1h-1z/g)) modules[Number(y) - QUIET][Number(x) - QUIET] = true;
  return modules;
}

const TEXTS = [
  ['a version 1 symbol', 'hi', 21],
  ['a pairing bootstrap', 'qv-pair-v2.QjKEsunhAPG8tLa_ZPeQipf_MpB8l_-0', 33],
  ['a pairing address', `https://192.168.137.1:43181#${'x'.repeat(120)}`, 49],
  ['Korean text', '한'.repeat(70), 57],
  ['a text beyond version 10', `https://192.168.137.1:43181#${'y'.repeat(300)}`, 69],
];

/** The format information beside the top-left finder, least significant bit first, unmasked. */
function formatBits(modules) {
  const read = [0, 1, 2, 3, 4, 5, 7, 8].map((y) => modules[y][8]).concat([7, 5, 4, 3, 2, 1, 0].map((x) => modules[8][x]));
  return read.reduce((value, dark, i) => value | ((dark ? 1 : 0) << i), 0) ^ 0b101010000010010;
}

test('QR symbols and their SVG images read back as exactly the encoded text', () => {
  for (const [name, text, size] of TEXTS) {
    const modules = encodeQr(text);
    assert.equal(modules.length, size, name);
    assert.equal(decode(modules), text, name);
    assert.deepEqual(modulesOfSvg(qrSvg(text)), modules, `${name}: the SVG draws the matrix`);
    assert.equal(decode(modulesOfSvg(qrSvg(text))), text, `${name}: SVG`);
  }
});

test('QR structure: finder patterns, timing and error correction level M', () => {
  const modules = encodeQr('hi');
  const size = modules.length;
  const finderRow = [true, true, true, true, true, true, true];
  for (const [x, y] of [[0, 0], [size - 7, 0], [0, size - 7]]) {
    assert.deepEqual(modules[y].slice(x, x + 7), finderRow);
    assert.deepEqual(modules[y + 1].slice(x, x + 7), [true, false, false, false, false, false, true]);
  }
  for (let i = 8; i < size - 8; i += 1) assert.equal(modules[6][i], i % 2 === 0, `timing at ${i}`);
  // The two most significant data bits of the format information name the level (00 is M).
  assert.equal(formatBits(modules) >>> 13, 0b00, 'level M');
  assert.equal(modules[size - 8][8], true, 'the dark module');
});

test('each symbol gets the mask that suits it, not one fixed mask', () => {
  const masks = new Set(TEXTS.map(([, text]) => (formatBits(encodeQr(text)) >>> 10) & 0b111));
  assert.ok(masks.size > 1, `masks used: ${[...masks]}`);
});

test('QR limits and SVG output', () => {
  assert.throws(() => encodeQr('x'.repeat(5000)), RangeError, 'beyond the largest symbol');
  const svg = qrSvg('qv-pair-v2.token');
  assert.ok(svg.startsWith('<svg'));
  assert.ok(!/<script|<foreignobject| onload=/i.test(svg));
});
