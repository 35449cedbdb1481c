// The five body drawings of the chart canvas, written as SVG line drawings (a light
// figure with one outline on a white page, so the canvas finds the anatomy by
// flood-filling the page from its border) and rendered to the PNG files the client
// serves from /assets.
//   node drawings/generate.mjs
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/browser/support/browser.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const OUT = path.resolve(HERE, '../public/assets');

const SKIN = '#f4ebe2';
const LINE = '#4d5d70';
const DETAIL = '#8d9aaa';
const OUTLINE = 5;

/** Shapes whose union is the figure: an outline pass, then a fill pass that hides inner edges. */
function figure(shapes) {
  const outline = shapes
    .map((s) =>
      s.kind === 'limb'
        ? `<polyline points="${s.points.map((p) => p.join(',')).join(' ')}" fill="none" stroke="${LINE}" stroke-width="${s.width + OUTLINE}" stroke-linecap="round" stroke-linejoin="round"/>`
        : s.svg.replace('/>', ` fill="${LINE}" stroke="${LINE}" stroke-width="${OUTLINE}" stroke-linejoin="round"/>`),
    )
    .join('\n');
  const fill = shapes
    .map((s) =>
      s.kind === 'limb'
        ? `<polyline points="${s.points.map((p) => p.join(',')).join(' ')}" fill="none" stroke="${SKIN}" stroke-width="${s.width}" stroke-linecap="round" stroke-linejoin="round"/>`
        : s.svg.replace('/>', ` fill="${SKIN}" stroke="none"/>`),
    )
    .join('\n');
  return `${outline}\n${fill}`;
}

const limb = (points, width) => ({ kind: 'limb', points, width });
const shape = (svg) => ({ kind: 'shape', svg });
const mirrorX = (cx, [x, y]) => [2 * cx - x, y];
const both = (cx, make) => [make((p) => p), make((p) => mirrorX(cx, p))];
const details = (lines, width = 1.8, color = DETAIL) =>
  lines
    .map((d) => `<path d="${d}" fill="none" stroke="${color}" stroke-width="${width}" stroke-linecap="round"/>`)
    .join('\n');

function page(width, height, body) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">
<rect width="${width}" height="${height}" fill="#ffffff"/>
${body}
</svg>
`;
}

/** Front and back share the silhouette; `front` adds the face and chest, the back the spine and blades. */
function standing(front) {
  const cx = 300;
  const torso =
    'M 300 176 C 252 176 212 182 196 210 C 186 232 198 296 212 330 C 222 380 216 428 208 468 C 202 500 218 522 244 530 L 356 530 C 382 522 398 500 392 468 C 384 428 378 380 388 330 C 402 296 414 232 404 210 C 388 182 348 176 300 176 Z';
  const shapes = [
    shape('<ellipse cx="300" cy="96" rx="47" ry="58"/>'),
    shape('<rect x="279" y="140" width="42" height="48" rx="8"/>'),
    shape(`<path d="${torso}"/>`),
    ...both(cx, (m) => limb([m([200, 222]), m([176, 368]), m([163, 498])], 40)),
    ...both(cx, (m) => shape(`<ellipse cx="${m([159, 545])[0]}" cy="545" rx="18" ry="31"/>`)),
    ...both(cx, (m) => limb([m([258, 512]), m([262, 700]), m([266, 836])], 64)),
    ...both(cx, (m) => shape(`<ellipse cx="${m([262, 862])[0]}" cy="862" rx="27" ry="15"/>`)),
  ];
  const mirrored = (ds) => ds.flatMap((d) => [d, mirrorPath(d, cx)]);
  const lines = front
    ? [
        ...mirrored(['M 246 212 Q 270 222 294 220', 'M 258 694 Q 262 704 270 694', 'M 282 86 Q 272 80 262 86']),
        'M 300 232 L 300 400',
        'M 292 122 Q 300 127 308 122',
        'M 296 102 L 300 110 L 304 104',
        ...mirrored(['M 254 300 Q 272 318 296 306', 'M 266 500 Q 282 514 300 520']),
      ]
    : [
        'M 300 196 L 300 470',
        ...mirrored([
          'M 238 236 Q 226 268 246 300 Q 262 292 272 252',
          'M 300 470 Q 280 500 254 508',
          'M 246 640 Q 262 648 278 640',
        ]),
        'M 300 470 L 300 520',
      ];
  const eyes = front
    ? `<circle cx="281" cy="94" r="3.2" fill="${DETAIL}"/><circle cx="319" cy="94" r="3.2" fill="${DETAIL}"/>`
    : '';
  return page(600, 900, `${figure(shapes)}\n${details(lines)}\n${eyes}`);
}

/** Mirrors the x coordinates of a path written with absolute commands and coordinate pairs. */
function mirrorPath(d, cx) {
  return d.replace(/(-?\d+(?:\.\d+)?) (-?\d+(?:\.\d+)?)/g, (_, x, y) => `${2 * cx - Number(x)} ${y}`);
}

/** One body seen from its right side, facing right, drawn around x = `cx`. */
function profile(cx, facingRight) {
  const f = (x) => (facingRight ? cx + x : cx - x);
  const p = (x, y) => [f(x), y];
  const body =
    `M ${f(-6)} 178 C ${f(30)} 184 ${f(52)} 214 ${f(50)} 258 C ${f(48)} 300 ${f(36)} 336 ${f(34)} 372 ` +
    `C ${f(32)} 410 ${f(44)} 450 ${f(42)} 490 C ${f(40)} 520 ${f(24)} 534 ${f(0)} 536 ` +
    `C ${f(-30)} 536 ${f(-58)} 520 ${f(-56)} 486 C ${f(-54)} 446 ${f(-34)} 410 ${f(-36)} 372 ` +
    `C ${f(-38)} 330 ${f(-50)} 290 ${f(-46)} 244 C ${f(-42)} 204 ${f(-30)} 182 ${f(-6)} 178 Z`;
  const shapes = [
    shape(`<ellipse cx="${f(6)}" cy="96" rx="50" ry="57"/>`),
    shape(`<path d="M ${f(40)} 104 L ${f(64)} 112 L ${f(44)} 124 Z"/>`),
    shape(`<rect x="${Math.min(f(-18), f(18))}" y="140" width="36" height="50" rx="8"/>`),
    shape(`<path d="${body}"/>`),
    limb([p(-2, 500), p(4, 700), p(-4, 838)], 62),
    shape(`<ellipse cx="${f(14)}" cy="862" rx="40" ry="15"/>`),
  ];
  const arm = limb([p(-6, 226), p(-10, 370), p(6, 494)], 38);
  const hand = shape(`<ellipse cx="${f(8)}" cy="540" rx="16" ry="30"/>`);
  const lines = [
    `M ${f(-8)} 92 C ${f(-20)} 84 ${f(-22)} 110 ${f(-8)} 108`,
    `M ${f(-30)} 240 C ${f(-40)} 300 ${f(-30)} 380 ${f(-40)} 470`,
    `M ${f(18)} 690 Q ${f(30)} 700 ${f(20)} 712`,
  ];
  // The arm hangs in front of the trunk: its own outline is drawn over the body.
  return `${figure(shapes)}\n${figure([arm, hand])}\n${details(lines)}\n<circle cx="${f(30)}" cy="90" r="3.2" fill="${DETAIL}"/>`;
}

function sides() {
  return page(900, 900, `${profile(230, false)}\n${profile(670, true)}`);
}

function face() {
  const outline =
    'M 300 92 C 398 92 452 170 450 300 C 448 400 418 500 370 560 C 344 592 322 604 300 604 C 278 604 256 592 230 560 C 182 500 152 400 150 300 C 148 170 202 92 300 92 Z';
  const shapes = [
    shape('<rect x="238" y="540" width="124" height="160" rx="20"/>'),
    shape('<ellipse cx="150" cy="336" rx="26" ry="52"/>'),
    shape('<ellipse cx="450" cy="336" rx="26" ry="52"/>'),
    shape(`<path d="${outline}"/>`),
  ];
  const lines = [
    'M 176 250 C 200 150 400 150 424 250',
    'M 214 282 Q 240 268 270 280',
    'M 330 280 Q 360 268 386 282',
    'M 216 318 Q 242 304 268 318 Q 242 330 216 318',
    'M 332 318 Q 358 304 384 318 Q 358 330 332 318',
    'M 300 330 L 292 410 Q 300 420 310 412',
    'M 258 466 Q 300 452 342 466 Q 300 492 258 466',
    'M 258 466 Q 300 474 342 466',
    'M 152 312 Q 140 336 152 360',
    'M 448 312 Q 460 336 448 360',
  ];
  return page(600, 750, `${figure(shapes)}\n${details(lines, 2.2)}`);
}

function tmj() {
  const head =
    'M 300 90 C 420 86 492 170 490 280 C 488 330 470 360 476 392 C 482 420 500 440 486 458 C 474 472 460 470 462 492 ' +
    'C 464 520 446 532 430 540 C 420 548 424 572 396 580 C 360 590 320 590 290 584 C 262 578 250 560 246 530 ' +
    'C 240 486 196 460 170 420 C 140 372 126 320 134 262 C 146 160 212 94 300 90 Z';
  const shapes = [
    shape('<path d="M 248 520 C 250 600 256 650 262 700 L 400 700 C 390 650 388 610 396 570 Z"/>'),
    shape(`<path d="${head}"/>`),
  ];
  const lines = [
    'M 232 300 C 210 290 200 330 212 360 C 222 384 244 380 246 356 C 248 336 236 330 232 344',
    'M 262 372 C 276 420 300 470 340 520 C 360 542 392 556 430 548',
    'M 300 390 C 340 400 370 430 380 480',
    'M 420 290 Q 446 282 466 292',
    'M 452 318 Q 462 322 470 318',
    'M 430 520 Q 446 516 458 506',
  ];
  const joint = `<circle cx="268" cy="366" r="14" fill="none" stroke="${LINE}" stroke-width="2.4"/>`;
  const muscle = `<path d="M 286 380 C 300 420 330 470 372 500 C 382 470 372 430 344 396 C 326 378 300 372 286 380 Z" fill="none" stroke="${DETAIL}" stroke-width="1.8" stroke-dasharray="6 5"/>`;
  return page(600, 750, `${figure(shapes)}\n${details(lines, 2.2)}\n${joint}\n${muscle}`);
}

const DRAWINGS = {
  'chart-front': standing(true),
  'chart-back': standing(false),
  'chart-sides': sides(),
  'chart-face': face(),
  'chart-tmj': tmj(),
};

await mkdir(OUT, { recursive: true });
const browser = await launchBrowser();
try {
  for (const [name, svg] of Object.entries(DRAWINGS)) {
    await writeFile(path.join(HERE, `${name}.svg`), svg);
    const [, width, height] = svg.match(/width="(\d+)" height="(\d+)"/);
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: Number(width), height: Number(height) });
    await page.setContent(`<html><body style="margin:0">${svg}</body></html>`);
    await page.screenshot({
      path: path.join(OUT, `${name}.png`),
      clip: { x: 0, y: 0, width: Number(width), height: Number(height) },
    });
    await page.close();
  }
} finally {
  await browser.close();
}
