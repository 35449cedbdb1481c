// Debian's Chromium driven by playwright-core; never a downloaded browser.
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { forgetContext, watchContext } from './failureReport.mjs';
import { waitLimit } from './waits.mjs';

export const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';
const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_ROOT = path.resolve(here, '../../..');
export const DIST = path.join(WEB_ROOT, 'dist/client');
export const DIST_HEADQUARTERS = path.join(WEB_ROOT, 'dist/client-headquarters');

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** A browser with a fresh profile folder (`options`: more context options); close() ends it and removes the folder. */
export async function launchBrowser(options = {}) {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'qv-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: { width: 1280, height: 860 },
    ...options,
  });
  // Waits are for what must happen sooner or later: on a loaded machine (several
  // browsers at once beside a full build) Playwright's own 30 s can pass first, and so
  // can 120 s; the limit is the browser's default wait scaled by the load at launch.
  context.setDefaultTimeout(waitLimit());
  watchContext(context);
  return {
    context,
    async close() {
      forgetContext(context);
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

let fakeHostSource;

/** Adds the scripted fake host to every page load of `page`. */
export async function addFakeHost(page, options = {}) {
  fakeHostSource ??= await readFile(path.join(WEB_ROOT, 'tests/support/fakeHost.js'), 'utf8');
  await page.addInitScript({ content: `${fakeHostSource}\n;installQvFakeHost(${JSON.stringify(options)});` });
}

/**
 * Leaves the start-up recovery script out of `page`'s loads: a page whose client never announces
 * that it rendered stays as it is instead of reloading after 3.5 s and then showing the recovery
 * panel. For tests that look at the start placeholder: on a loaded machine that reload came while
 * the placeholder was still being checked. The recovery itself has its own tests.
 */
export function withoutStartupRecovery(page) {
  return page.route('**/startup-recovery.js', (route) => route.fulfill({ contentType: 'text/javascript', body: '' }));
}

/** Resolves when the page has announced that the client rendered. */
export function readyEventScript() {
  return `window.__qvReadyAt = null; window.addEventListener('quorvane:app-ready', () => { window.__qvReadyAt = performance.now(); });`;
}

/**
 * The fake host's `hub_status` answer for a paired, signed-in staff member of store "store-1" in
 * `role` (actor "st-<role>", "김원장"); `extra` adds or replaces members.
 */
export function signedInStatus(role, extra = {}) {
  return {
    resolve: {
      paired: true,
      authenticated: true,
      actorId: `st-${role}`,
      actorDisplayName: '김원장',
      actorRole: role,
      storeId: 'store-1',
      authorizationSource: 'paired-native-pin',
      ...extra,
    },
  };
}

/**
 * A new page of `context` with the scripted fake host (`host`: the options of `addFakeHost`), at
 * `viewport` when given, on `path` of the client served at `origin`; resolves once the client has
 * announced that it rendered.
 */
export async function openWithFakeHost(context, origin, { host = {}, path: address = '/?mode=staff', viewport } = {}) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.addInitScript({ content: readyEventScript() });
  await addFakeHost(page, host);
  await page.goto(`${origin}${address}`);
  await page.waitForFunction(() => window.__qvReadyAt !== null);
  return page;
}
