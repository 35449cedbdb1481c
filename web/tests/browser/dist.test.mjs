// Checks of the built files that the program embeds.
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { DIST, DIST_HEADQUARTERS } from './support/browser.mjs';

async function files(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) out.push(path.join(entry.parentPath ?? entry.path, entry.name));
  }
  return out;
}

for (const [variant, root, edition] of [
  ['shop', DIST, 'store'],
  ['headquarters', DIST_HEADQUARTERS, 'headquarters'],
]) {
  test(`${variant} build: no HTML file has a script without src`, async () => {
    const pages = (await files(root)).filter((file) => file.endsWith('.html'));
    assert.ok(pages.length >= 1);
    for (const page of pages) {
      const html = await readFile(page, 'utf8');
      const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)];
      // The start page loads its scripts; the printable manual has none at all.
      if (page.endsWith(`${path.sep}index.html`)) assert.ok(scripts.length >= 2, `${page} loads its scripts`);
      for (const [tag, attributes, body] of scripts) {
        assert.match(attributes, /\ssrc\s*=/i, `${page}: ${tag}`);
        assert.equal(body.trim(), '', `${page}: script body`);
      }
      assert.doesNotMatch(html, /\son[a-z]+\s*=/i, `${page}: no inline event handler`);
      assert.doesNotMatch(html, /javascript:/i);
    }
  });

  test(`${variant} build: the start page, its files and the formats document`, async () => {
    const html = await readFile(path.join(root, 'index.html'), 'utf8');
    assert.match(html, /<html lang="ko">/);
    assert.match(html, /<title>쿼베인 \| 고객 설문 · 차팅<\/title>/);
    assert.match(html, /<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>/);
    assert.match(html, /<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/);
    assert.match(html, /쿼베인 화면 준비 중[\s\S]*잠시만 기다려 주세요\./);
    assert.match(html, /<script src="\/startup-recovery\.js"><\/script>\s*<\/body>/, 'recovery script loads last');
    for (const name of ['startup-recovery.js', 'sw.js', 'manifest.webmanifest']) {
      assert.ok((await readFile(path.join(root, name))).length > 0, name);
    }
    const formats = await readFile(path.join(root, 'qv-client-formats.json'));
    const expected = `{\n  "schema": "QV-CLIENT-FORMATS-1",\n  "edition": "${edition}",\n  "formats": {\n    "clinicDatabase": 16,\n    "deviceSync": 1,\n    "customerWorkspace": 1\n  }\n}\n`;
    assert.equal(formats.toString('utf8'), expected);
    if (edition === 'store') assert.equal(formats.length, 154);
    const manifest = JSON.parse(await readFile(path.join(root, 'manifest.webmanifest'), 'utf8'));
    assert.equal(manifest.start_url, '/?mode=staff');
    assert.equal(manifest.short_name, '쿼베인');
  });

  test(`${variant} build: Korean font subsets served from the origin`, async () => {
    const fonts = (await files(path.join(root, 'assets')))
      .map((file) => path.basename(file))
      .filter((name) => name.startsWith('noto-sans-kr-'));
    assert.equal(fonts.filter((name) => name.endsWith('.woff2')).length, 496);
    assert.equal(fonts.filter((name) => name.endsWith('.woff')).length, 496);
    for (const weight of [400, 500, 600, 700]) {
      assert.ok(
        fonts.some((name) => new RegExp(`^noto-sans-kr-\\d+-${weight}-normal-[\\w-]+\\.woff2$`).test(name)),
        `weight ${weight}`,
      );
    }
    const css = (await files(path.join(root, 'assets'))).filter((file) => file.endsWith('.css'));
    const text = (await Promise.all(css.map((file) => readFile(file, 'utf8')))).join('\n');
    assert.match(text, /unicode-range/);
    assert.doesNotMatch(text, /url\((?:"|')?https?:/, 'no font from another origin');
  });
}
