// A deliberately small HTTP/1.1 server on plain sockets: one request per connection, every answer
// a complete body with Content-Length, then the connection is closed. Working on the socket
// directly lets the scenario faults produce exactly the broken answers the clients must survive.
import net from 'node:net';

export const MAX_HEAD_BYTES = 16 * 1024;
const IDLE_TIMEOUT_MS = 30_000;

const REASONS = new Map([
  [200, 'OK'], [204, 'No Content'], [302, 'Found'], [400, 'Bad Request'], [401, 'Unauthorized'],
  [403, 'Forbidden'], [404, 'Not Found'], [405, 'Method Not Allowed'], [409, 'Conflict'],
  [410, 'Gone'], [411, 'Length Required'], [413, 'Payload Too Large'], [423, 'Locked'],
  [500, 'Internal Server Error'], [501, 'Not Implemented'], [503, 'Service Unavailable'],
]);

export class HttpWireError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

/**
 * Parses one request head. Header names are lower-cased; a repeated header keeps its first value.
 * Returns { method, target, path, query, version, headers, headText }.
 */
export function parseRequestHead(headText) {
  const lines = headText.split('\r\n');
  const parts = lines[0].split(' ');
  if (parts.length !== 3 || !/^HTTP\/1\.[01]$/.test(parts[2]) || !parts[1].startsWith('/')) {
    throw new HttpWireError(400, 'malformed request line');
  }
  const headers = {};
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    if (colon <= 0) throw new HttpWireError(400, 'malformed header line');
    const name = line.slice(0, colon).trim().toLowerCase();
    if (!(name in headers)) headers[name] = line.slice(colon + 1).trim();
  }
  const [path, query = ''] = parts[1].split('?', 2);
  return { method: parts[0], target: parts[1], path, query, version: parts[2], headers, headText };
}

/** Builds the bytes of a complete answer (status line, headers, body). */
export function formatResponse({ status, contentType, headers = [], body = '', connection = 'close', chunked = false }) {
  const payload = Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
  const lines = [`HTTP/1.1 ${status} ${REASONS.get(status) ?? 'Status'}`];
  if (contentType) lines.push(`Content-Type: ${contentType}`);
  for (const [name, value] of headers) lines.push(`${name}: ${value}`);
  if (chunked) lines.push('Transfer-Encoding: chunked');
  else lines.push(`Content-Length: ${payload.length}`);
  lines.push(`Connection: ${connection}`);
  const head = Buffer.from(`${lines.join('\r\n')}\r\n\r\n`, 'utf8');
  if (!chunked) return Buffer.concat([head, payload]);
  const size = Buffer.from(`${payload.length.toString(16)}\r\n`, 'ascii');
  return Buffer.concat([head, size, payload, Buffer.from('\r\n0\r\n\r\n', 'ascii')]);
}

/**
 * Starts a server on `host`:`port`. `bodyLimit(head)` gives the largest body accepted for a
 * request; `handle(request)` returns an answer { status, contentType, headers, body, fault }
 * (possibly as a promise). Resolves with { server, port, close() } once listening.
 * `onPortBusy(attempt)` is told of each attempt that found the port held and will be tried again.
 */
export async function startWireServer(options, { attempts = 20, pauseMs = 100 } = {}) {
  // A hub relaunched right after its predecessor ended may find the port still held for a moment.
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await listenOnce(options);
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || attempt >= attempts) throw error;
      options.onPortBusy?.(attempt);
      await new Promise((resolve) => setTimeout(resolve, pauseMs));
    }
  }
}

function listenOnce({ host, port, bodyLimit, handle, onWireError }) {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    socket.setTimeout(IDLE_TIMEOUT_MS, () => socket.destroy());
    readRequest(socket, bodyLimit).then(async (request) => {
      if (!request) {
        socket.end();
        return;
      }
      // Only the loopback address names this server: a request sent under another host name
      // (a page that rebound a name of its own to 127.0.0.1) is refused before it is handled.
      if (request.headers.host !== `${host}:${socket.localPort}`) {
        onWireError?.(new HttpWireError(403, 'request for another host refused'));
        writeAnswer(socket, { status: 403, contentType: 'application/json; charset=utf-8',
          body: JSON.stringify({ ok: false, errorCode: 'DESKTOP_BRIDGE_INVALID_REQUEST', code: 'DESKTOP_BRIDGE_INVALID_REQUEST', message: 'unknown host' }) });
        return;
      }
      let answer;
      try {
        answer = await handle(request);
      } catch (error) {
        answer = { status: 500, contentType: 'application/json; charset=utf-8',
          body: JSON.stringify({ ok: false, errorCode: 'DESKTOP_BRIDGE_REQUEST_FAILED', code: 'DESKTOP_BRIDGE_REQUEST_FAILED', message: 'internal error' }) };
        onWireError?.(error);
      }
      writeAnswer(socket, answer);
    }, (error) => {
      onWireError?.(error);
      const status = error instanceof HttpWireError ? error.status : 400;
      writeAnswer(socket, { status, contentType: 'application/json; charset=utf-8',
        body: JSON.stringify({ ok: false, errorCode: 'DESKTOP_BRIDGE_INVALID_REQUEST', code: 'DESKTOP_BRIDGE_INVALID_REQUEST', message: error.message }) });
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen({ host, port, exclusive: true }, () => {
      server.off('error', reject);
      resolve({
        server,
        port: server.address().port,
        close() {
          return new Promise((done) => {
            server.close(() => done());
            for (const socket of sockets) socket.destroy();
          });
        },
      });
    });
  });
}

function readRequest(socket, bodyLimit) {
  return new Promise((resolve, reject) => {
    let buffer = Buffer.alloc(0);
    let head = null;
    let wanted = 0;
    const finish = (value, error) => {
      socket.off('data', onData);
      socket.off('end', onEnd);
      if (error) reject(error);
      else resolve(value);
    };
    const onEnd = () => finish(null);
    const onData = (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!head) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) {
          if (buffer.length > MAX_HEAD_BYTES) finish(null, new HttpWireError(400, 'request head too large'));
          return;
        }
        try {
          head = parseRequestHead(buffer.subarray(0, end).toString('utf8'));
        } catch (error) {
          finish(null, error);
          return;
        }
        buffer = buffer.subarray(end + 4);
        if ('transfer-encoding' in head.headers) {
          finish(null, new HttpWireError(501, 'transfer codings are not accepted'));
          return;
        }
        const lengthText = head.headers['content-length'];
        if (lengthText === undefined) {
          if (head.method === 'POST' || head.method === 'PUT') {
            finish(null, new HttpWireError(411, 'Content-Length is required'));
            return;
          }
          wanted = 0;
        } else {
          if (!/^\d{1,12}$/.test(lengthText)) {
            finish(null, new HttpWireError(400, 'malformed Content-Length'));
            return;
          }
          wanted = Number(lengthText);
          if (wanted > bodyLimit(head)) {
            finish(null, new HttpWireError(413, 'request body too large'));
            return;
          }
        }
      }
      if (buffer.length >= wanted) {
        finish({ ...head, body: buffer.subarray(0, wanted) });
      }
    };
    socket.on('data', onData);
    socket.on('end', onEnd);
  });
}

/**
 * Writes an answer, shaped by its optional fault: "silence" (never answer, keep the connection),
 * "close" (close without an answer), "keep-alive" (answer, then keep the connection open),
 * "chunked" (chunked transfer coding instead of Content-Length).
 */
export function writeAnswer(socket, answer) {
  const fault = answer.fault ?? null;
  // A scripted silent or lingering connection stays open until the client gives up.
  if (fault === 'silence' || fault === 'keep-alive') socket.setTimeout(0);
  if (fault === 'silence') return;
  if (fault === 'close') {
    socket.end();
    return;
  }
  const keepOpen = fault === 'keep-alive';
  const bytes = formatResponse({ ...answer, connection: keepOpen ? 'keep-alive' : 'close', chunked: fault === 'chunked' });
  if (keepOpen) socket.write(bytes);
  else socket.end(bytes);
}
