// A tiny static server for the built client, on 127.0.0.1 and an ephemeral port.
// It answers the way the program's embedded file table is served: unknown paths
// fall back to the start page, and HTML carries the content security policy with
// the hashes of every script file.
import { createHash } from 'node:crypto';
import { mkdtemp, readdir, readFile, rm, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import os from 'node:os';
import path from 'node:path';

export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; " +
  "img-src 'self' asset: http://asset.localhost data: blob:; media-src 'self' blob:; " +
  "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:43180 ws://127.0.0.1:1420; " +
  "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'self'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.txt': 'text/plain; charset=utf-8',
};

async function listFiles(root, dir = root) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await listFiles(root, full)));
    else out.push(full);
  }
  return out;
}

/** The script-src of an HTML answer: the policy plus one hash source per script file. */
export async function policyWithScriptHashes(root) {
  const hashes = [];
  for (const file of (await listFiles(root)).filter((name) => name.endsWith('.js')).sort()) {
    const digest = createHash('sha256')
      .update(await readFile(file))
      .digest('base64');
    hashes.push(`'sha256-${digest}'`);
  }
  return CONTENT_SECURITY_POLICY.replace("script-src 'self'", `script-src 'self' ${hashes.join(' ')}`);
}

async function isFile(file) {
  try {
    return (await stat(file)).isFile();
  } catch {
    return false;
  }
}

export async function startStaticServer(root) {
  const policy = await policyWithScriptHashes(root);
  const lookup = async (key) => {
    const file = path.resolve(root, key.replace(/^\/+/, ''));
    if (file !== root && !file.startsWith(root + path.sep)) return null;
    return (await isFile(file)) ? file : null;
  };
  const requests = [];
  const server = createServer(async (request, response) => {
    requests.push({ url: request.url, authorization: request.headers.authorization ?? null });
    try {
      let key = (request.url ?? '/').split(/[?#]/, 1)[0];
      if (key.endsWith('/')) key = key.slice(0, -1);
      key = decodeURIComponent(key);
      if (key === '' || key === '/') key = 'index.html';
      const file =
        (await lookup(key)) ??
        (await lookup(`${key}.html`)) ??
        (await lookup(`${key}/index.html`)) ??
        (await lookup('index.html'));
      if (!file) {
        response.writeHead(404).end();
        return;
      }
      const headers = {
        'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-cache',
      };
      if (file.endsWith('.html')) headers['Content-Security-Policy'] = policy;
      response.writeHead(200, headers);
      response.end(await readFile(file));
    } catch {
      response.writeHead(400).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    /** Every request the server answered, in order: {url, authorization}. */
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/**
 * Makes a temporary folder named from `prefix`, awaits `fill(dir)` (a built harness, a copy of
 * the client) and serves the folder. `close()` stops the server and removes the folder; a fill
 * or start that fails removes it at once.
 */
export async function serveTemporaryFolder(prefix, fill) {
  const dir = await mkdtemp(path.join(os.tmpdir(), prefix));
  try {
    await fill(dir);
    const server = await startStaticServer(dir);
    return {
      origin: server.origin,
      async close() {
        await server.close();
        await rm(dir, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await rm(dir, { recursive: true, force: true });
    throw error;
  }
}
