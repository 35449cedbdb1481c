// The stand-in local recovery helper: serves a small page on 127.0.0.1 at a port of its own,
// announces it with one ready line on standard output, and ends when its standard input closes
// or when the page's close button is pressed.
import crypto from 'node:crypto';
import { setTimeout as delay } from 'node:timers/promises';
import { startWireServer } from './http-wire.mjs';
import { loadScenario } from './scenario.mjs';
import { createRecorder } from './recorder.mjs';
import { LOOPBACK_HOST } from './options.mjs';

export const READY_SCHEMA = 'QV-LOCAL-RECOVERY-READY-1';
export const RECOVERY_KEY_HEADER = 'x-qv-recovery-key';
const FAILURE_EXIT_DELAY_MS = 100;

export function readyLine(port, fragment) {
  return `${JSON.stringify({ schema: READY_SCHEMA, url: `http://${LOOPBACK_HOST}:${port}/#${fragment}` })}\n`;
}

/** A ready line that the program must refuse: the host written as a name instead of 127.0.0.1. */
export function malformedReadyLine(port, fragment) {
  return `${JSON.stringify({ schema: READY_SCHEMA, url: `http://localhost:${port}/#${fragment}` })}\n`;
}

const PAGE = `<!doctype html>
<html lang="ko"><head><meta charset="utf-8"><title>쿼베인 복구 도우미</title>
<meta name="viewport" content="width=device-width, initial-scale=1"></head>
<body><main><h1>쿼베인 복구 도우미</h1>
<p>이 PC의 기록 복구를 돕는 도우미입니다. 작업을 마치면 아래 버튼으로 도우미를 닫아 주세요.</p>
<button id="finish" type="button">복구 도우미 닫기</button><p id="state" role="status"></p></main>
<script>
document.getElementById('finish').addEventListener('click', async () => {
  const state = document.getElementById('state');
  try {
    const answer = await fetch('/finish', { method: 'POST', headers: { 'X-QV-Recovery-Key': location.hash.slice(1) } });
    state.textContent = answer.ok ? '복구 도우미를 닫았습니다. 이 창을 닫아도 됩니다.' : '복구 도우미를 닫지 못했습니다.';
  } catch {
    state.textContent = '복구 도우미를 닫지 못했습니다.';
  }
});
</script></body></html>
`;

/**
 * Starts the helper. `write(text)` writes to standard output; `exit(code)` ends the process.
 * Resolves with { port, fragment, close(code) } once serving, or null when it ended at start.
 */
export async function startRecoveryHelper({ argv, env, stdin, write, exit, log = () => {} }) {
  const recorder = createRecorder(env);
  let scenario;
  try {
    scenario = loadScenario(env);
  } catch (error) {
    log(`scenario refused: ${error.message}`);
    exit(2);
    return null;
  }
  recorder.record({ kind: 'launch', service: 'recovery-helper', argv, env: { QV_DESKTOP_CHANNEL: env.QV_DESKTOP_CHANNEL ?? null,
    NODE_OPTIONS: env.NODE_OPTIONS ?? null, NODE_PATH: env.NODE_PATH ?? null } });
  if (scenario.exitAtStart) {
    await delay(scenario.exitAtStart.delayMs);
    exit(scenario.exitAtStart.code);
    return null;
  }
  if (argv.length !== 2 || argv[0] !== '--app' || argv[1] === '') {
    log('usage: start-local-recovery-helper.mjs --app <program path>');
    exit(2);
    return null;
  }

  const fragment = crypto.randomBytes(32).toString('base64url');
  let closing = null;
  const close = (code) => {
    closing ??= (async () => {
      await server.close();
      recorder.record({ kind: 'exit', service: 'recovery-helper', code });
      exit(code);
    })();
    return closing;
  };
  const keyMatches = (presented) => typeof presented === 'string'
    && crypto.timingSafeEqual(crypto.createHash('sha256').update(presented).digest(), crypto.createHash('sha256').update(fragment).digest());

  const server = await startWireServer({
    host: LOOPBACK_HOST,
    port: 0,
    bodyLimit: () => 1024,
    handle: (request) => {
      recorder.record({ kind: 'request', service: 'recovery-helper', method: request.method, path: request.path, target: request.target,
        head: request.headText, body: request.body.toString('utf8'), token: null });
      if (request.method === 'GET' && request.path === '/') {
        return { status: 200, contentType: 'text/html; charset=utf-8',
          headers: [['Cache-Control', 'no-store'], ['Content-Security-Policy', "default-src 'none'; script-src 'unsafe-inline'; connect-src 'self'"]],
          body: PAGE };
      }
      if (request.method === 'POST' && request.path === '/finish') {
        if (!keyMatches(request.headers[RECOVERY_KEY_HEADER])) {
          return { status: 403, contentType: 'application/json; charset=utf-8', body: JSON.stringify({ ok: false }) };
        }
        setImmediate(() => close(0));
        return { status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify({ ok: true }) };
      }
      return { status: 404, contentType: 'application/json; charset=utf-8', body: JSON.stringify({ ok: false }) };
    },
  });

  const { mode } = scenario.recoveryHelper;
  if (mode === 'normal' || mode === 'exit-failure') write(readyLine(server.port, fragment));
  else if (mode === 'malformed-ready') write(scenario.recoveryHelper.readyLine !== null ? `${scenario.recoveryHelper.readyLine}\n` : malformedReadyLine(server.port, fragment));
  if (mode === 'exit-failure') setTimeout(() => close(scenario.recoveryHelper.exitCode), FAILURE_EXIT_DELAY_MS);
  // Recorded after the ready line (if any) was written: a test then knows all of it was.
  recorder.record({ kind: 'listening', service: 'recovery-helper', port: server.port, mode });

  if (stdin) {
    stdin.on('end', () => {
      recorder.record({ kind: 'stdin-end', service: 'recovery-helper' });
      if (!scenario.ignoreStdinEnd) close(0);
    });
    stdin.on('error', () => {});
    stdin.resume();
  }
  return { port: server.port, fragment, close };
}

/** Runs the helper as a process (called by its start script). */
export async function runRecoveryHelperProcess() {
  try {
    await startRecoveryHelper({
      argv: process.argv.slice(2),
      env: process.env,
      stdin: process.stdin,
      write: (text) => process.stdout.write(text),
      exit: (code) => process.exit(code),
      log: (line) => process.stderr.write(`quorvane-recovery-helper-standin: ${line}\n`),
    });
  } catch (error) {
    process.stderr.write(`quorvane-recovery-helper-standin: failed: ${error.message}\n`);
    process.exit(1);
  }
}
