// The stand-in hub service: what the desktop program starts as "quorvane-paired-hub.exe" (or the
// headquarters service) with a start script. It serves the desktop RPC and, in the LAN mode, the
// pairing service, both on 127.0.0.1 only, keeps its state in the files it is given, and ends
// when its standard input closes.
import fs from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import {
  DESKTOP_RPC_PORT, HEADQUARTERS_DESKTOP_RPC_PORT, LAN_ENDPOINT_PORT, LOOPBACK_HOST, PAIRING_SERVICE_PORT,
  UsageError, orderedHosts, parseHubArguments, portFromEnvironment,
} from './options.mjs';
import { startWireServer } from './http-wire.mjs';
import { applyFault, loadScenario, takeFault } from './scenario.mjs';
import { CustomerDataRequests } from './customer-data-requests.mjs';
import { createRecorder } from './recorder.mjs';
import { SecurityStore } from './security-store.mjs';
import { SyncStore } from './sync-store.mjs';
import { BenefitStore } from './benefit-service.mjs';
import { AppointmentLog } from './appointment-log.mjs';
import { BusinessDesk } from './business-desk.mjs';
import { HubError } from './hub-error.mjs';
import {
  BENEFIT_ACTIONS, BENEFIT_BODY_LIMIT, BENEFIT_RPC_PATH, DESKTOP_ACTIONS, JSON_CONTENT_TYPE, RPC_BODY_LIMIT, RPC_PATH,
  TOKEN_HEADER, createActionHandlers, errorBody, readEnvelope, successBody, tokenMatches, unavailableCode,
} from './desktop-rpc.mjs';
import { createPairingService } from './pairing-service.mjs';
import { EditLeases } from './edit-leases.mjs';
import { createInstallPortal } from './install-portal.mjs';
import { RecoveryDesk } from './recovery-desk.mjs';
import { SocialDesk } from './social-desk.mjs';
import { PinRecovery } from './pin-recovery.mjs';
import path from 'node:path';

export const RPC_PORT_ENV = 'QV_STANDIN_RPC_PORT';
export const PAIRING_PORT_ENV = 'QV_STANDIN_PAIRING_PORT';
export const BRIDGE_TOKEN_ENV = 'QV_DESKTOP_BRIDGE_TOKEN';
export const PEPPER_MIN_BYTES = 32;
const TOKEN_PATTERN = /^[0-9A-Fa-f]{64}$/;

// Variables the launch record keeps; secrets among them go only to the test record file.
const RECORDED_ENV = ['QV_DESKTOP_CHANNEL', 'QV_RECOVERY_ROOT', 'QV_RECOVERY_SET', 'QV_RECOVERY_TRIAL',
  'QV_RECOVERY_EDITION', 'QV_DESKTOP_BRIDGE_TOKEN', 'QV_STORE_WIFI_SSID', 'QV_STORE_WIFI_PASSPHRASE', 'QV_PAIRING_PIN',
  'NODE_OPTIONS', 'NODE_PATH', 'TEMP', 'TMP'];

/**
 * Starts the service. `edition` is "store" or "headquarters"; `exit(code)` ends the process (a
 * test passes its own). Resolves with { rpcPort, pairingPort, close(code) } once it serves, or
 * with null when it ended at start.
 */
export async function startHubService({ argv, env, edition, stdin, exit, log = defaultLog, now = Date.now, cwd = process.cwd() }) {
  const recorder = createRecorder(env);
  let scenario;
  try {
    scenario = loadScenario(env);
  } catch (error) {
    log(`scenario refused: ${error.message}`);
    exit(2);
    return null;
  }
  const given = {};
  for (const name of RECORDED_ENV) if (env[name] !== undefined) given[name] = env[name];
  recorder.record({ kind: 'launch', service: 'hub', edition, argv, env: given, cwd });

  if (scenario.exitAtStart) {
    await delay(scenario.exitAtStart.delayMs);
    log(`scripted exit at start with code ${scenario.exitAtStart.code}`);
    exit(scenario.exitAtStart.code);
    return null;
  }

  let options;
  let token;
  let pepper;
  let rpcPort;
  let pairingPort;
  const headquarters = edition === 'headquarters';
  try {
    options = parseHubArguments(argv);
    rpcPort = portFromEnvironment(env, RPC_PORT_ENV, headquarters ? HEADQUARTERS_DESKTOP_RPC_PORT : DESKTOP_RPC_PORT);
    pairingPort = portFromEnvironment(env, PAIRING_PORT_ENV, PAIRING_SERVICE_PORT);
    token = env[BRIDGE_TOKEN_ENV];
    if (typeof token !== 'string' || !TOKEN_PATTERN.test(token)) throw new UsageError(`${BRIDGE_TOKEN_ENV} must hold 64 hexadecimal characters`);
    pepper = fs.readFileSync(options.pepperFile);
    if (pepper.length < PEPPER_MIN_BYTES) throw new UsageError('the pepper file is shorter than 32 bytes');
  } catch (error) {
    log(`cannot start: ${error.message}`);
    exit(2);
    return null;
  }

  const lan = !headquarters && !options.desktopOnly && orderedHosts(options).length > 0;
  const security = new SecurityStore({ file: options.securityDb, pepper, now, edition, idleMinuteMs: scenario.idleMinuteMs });
  const sync = new SyncStore({ file: options.db, realmId: security.realmId, now });
  const benefits = new BenefitStore({ file: `${options.db}.benefits.json`, now });
  const leases = new EditLeases({ now, deviceId: security.deviceId });
  // The installer package ships in the installation beside the start scripts' folder.
  const portal = createInstallPortal({ security, hosts: lan ? orderedHosts(options) : [], hotspotHost: options.hotspotHost,
    packageFolder: path.join(cwd, 'server', 'android-package'), now });
  const appointments = new AppointmentLog({ file: `${options.db}.appointments.json`, now, pageItems: scenario.appointmentPageItems });
  const business = new BusinessDesk({ file: `${options.db}.business.json`, now, security, central: scenario.centralBusiness });
  const customerData = new CustomerDataRequests({ file: `${options.db}.customer-data-requests.json`, security, now });
  // The program names the recovery root; run alone, the hub's data folder (the one holding "db") is it.
  const recovery = new RecoveryDesk({ file: `${options.db}.recovery.json`, security, now, recovery: {
    root: env.QV_RECOVERY_ROOT || path.dirname(path.dirname(path.resolve(options.db))), edition,
    trialId: env.QV_RECOVERY_TRIAL ?? '' } });
  const social = new SocialDesk({ scenario: scenario.centralSocial, security, now });
  let rpcServer = null;
  const pinRecovery = new PinRecovery({ security, scenario: scenario.pinRecovery, rpcPort: () => rpcServer?.port, now });
  const handlers = createActionHandlers({ security, sync, leases, portal, benefits, appointments, business, customerData,
    recovery, social, pinRecovery });

  if (scenario.readinessDelayMs > 0) await delay(scenario.readinessDelayMs);

  const handleRpc = async (request) => {
    const bodyText = request.body.toString('utf8');
    recorder.record({ kind: 'request', service: 'rpc', method: request.method, path: request.path, target: request.target,
      head: request.headText, body: bodyText, token: request.headers[TOKEN_HEADER] ?? null });
    let action = null;
    try {
      action = JSON.parse(bodyText)?.action ?? null;
    } catch { /* judged below */ }
    const fault = takeFault(scenario, 'rpc', { action: typeof action === 'string' ? action : null, path: request.path });
    if (fault && (fault.kind === 'silence' || fault.kind === 'close')) return { fault: fault.kind };
    const answer = answerRpc(request, bodyText);
    if (answer.delayMs > 0) await delay(answer.delayMs);
    // A held answer waits for its release file, however long the test needs; the record says
    // when the hold began and ended, so a test knows the answer is really being held.
    if (answer.holdUntilFile) {
      recorder.record({ kind: 'hold', service: 'rpc', action, file: answer.holdUntilFile });
      while (!fs.existsSync(answer.holdUntilFile)) await delay(10);
      recorder.record({ kind: 'release', service: 'rpc', action, file: answer.holdUntilFile });
    }
    return applyFault(answer, fault);
  };

  const answerRpc = (request, bodyText) => {
    const reply = (status, body) => ({ status, contentType: JSON_CONTENT_TYPE, body: JSON.stringify(body) });
    let action = null;
    let held = {};
    try {
      if (request.method !== 'POST') throw new HubError('DESKTOP_BRIDGE_INVALID_REQUEST', 405, 'POST is required');
      if (request.path !== RPC_PATH && request.path !== BENEFIT_RPC_PATH) throw new HubError('DESKTOP_BRIDGE_INVALID_REQUEST', 404, 'unknown path');
      if (!tokenMatches(token, request.headers[TOKEN_HEADER])) throw new HubError('DESKTOP_BRIDGE_AUTH_FAILED', 401, 'DESKTOP_BRIDGE_AUTH_FAILED');
      const envelope = readEnvelope(bodyText);
      action = envelope.action;
      const benefit = BENEFIT_ACTIONS.includes(action);
      if (!benefit && !DESKTOP_ACTIONS.includes(action)) throw new HubError('DESKTOP_BRIDGE_INVALID_REQUEST', 404, 'unknown action');
      if (benefit !== (request.path === BENEFIT_RPC_PATH)) throw new HubError('DESKTOP_BRIDGE_INVALID_REQUEST', 400, 'action sent to the wrong path');
      const canned = nextCannedAnswer(scenario, action);
      if (canned && !canned.passThrough) return cannedAnswer(action, canned);
      // A pass-through answer is the hub's own, held back as the scenario says.
      if (canned) held = { delayMs: canned.delayMs ?? 0, holdUntilFile: canned.holdUntilFile ?? null };
      const handler = handlers[action];
      if (!handler) {
        const code = unavailableCode(action);
        throw new HubError(code, 501, code);
      }
      return { ...reply(200, successBody(action, handler(envelope.payload))), ...held };
    } catch (error) {
      if (!(error instanceof HubError)) throw error;
      const shown = typeof action === 'string' && /^[a-z0-9-]{1,64}$/.test(action) ? action : '-';
      log(`desktop RPC ${shown} refused: ${error.status} ${error.code}`);
      return { ...reply(error.status, errorBody(action, error)), ...held };
    }
  };

  const portBusy = (service, port, attempt) => {
    recorder.record({ kind: 'port-busy', service, port, attempt });
    log(`${service} port ${port} is in use (attempt ${attempt}); trying again`);
  };

  rpcServer = await startWireServer({
    host: LOOPBACK_HOST,
    port: rpcPort,
    bodyLimit: (head) => (head.path === BENEFIT_RPC_PATH ? BENEFIT_BODY_LIMIT : RPC_BODY_LIMIT),
    handle: handleRpc,
    onWireError: (error) => log(`desktop RPC request refused: ${error.message}`),
    onPortBusy: (attempt) => portBusy('rpc', rpcPort, attempt),
  });

  let pairingServer = null;
  if (lan) {
    const pairing = createPairingService({ security, endpointHosts: orderedHosts(options), endpointPort: options.port ?? LAN_ENDPOINT_PORT,
      storeNetworkIncluded: Boolean(env.QV_STORE_WIFI_SSID), now });
    try {
      pairingServer = await startWireServer({
        host: LOOPBACK_HOST,
        port: pairingPort,
        bodyLimit: () => 0,
        handle: (request) => {
          recorder.record({ kind: 'request', service: 'pairing', method: request.method, path: request.path, target: request.target,
            head: request.headText, body: request.body.toString('utf8'), token: null });
          const fault = takeFault(scenario, 'pairing', { path: request.path });
          if (fault && (fault.kind === 'silence' || fault.kind === 'close')) return { fault: fault.kind };
          return applyFault(pairing.handle(request), fault);
        },
        onWireError: (error) => log(`pairing request refused: ${error.message}`),
        onPortBusy: (attempt) => portBusy('pairing', pairingPort, attempt),
      });
    } catch (error) {
      await rpcServer.close();
      throw error;
    }
  }

  recorder.record({ kind: 'listening', service: 'hub', rpcPort: rpcServer.port, pairingPort: pairingServer?.port ?? null });
  log(`desktop RPC on ${LOOPBACK_HOST}:${rpcServer.port} (${edition} edition, realm ${security.realmId})`);
  if (pairingServer) log(`pairing service on ${LOOPBACK_HOST}:${pairingServer.port}`);
  if (orderedHosts(options).length > 0) {
    log(`LAN endpoint ${orderedHosts(options).join(', ')} port ${options.port ?? LAN_ENDPOINT_PORT} recorded; this stand-in serves loopback only`);
  }

  let closing = null;
  const close = (code) => {
    closing ??= (async () => {
      await Promise.all([rpcServer.close(), pairingServer?.close()]);
      recorder.record({ kind: 'exit', service: 'hub', code });
      log(`stopped (exit code ${code})`);
      exit(code);
    })();
    return closing;
  };

  if (stdin) {
    stdin.on('end', async () => {
      recorder.record({ kind: 'stdin-end', service: 'hub' });
      if (scenario.ignoreStdinEnd) {
        log('standard input closed; scripted to keep running');
        return;
      }
      log('standard input closed; stopping');
      if (scenario.stdinEndDelayMs > 0) await delay(scenario.stdinEndDelayMs);
      close(scenario.exitCodeAfterStdinEnd);
    });
    stdin.on('error', () => {});
    stdin.resume();
  }

  return { rpcPort: rpcServer.port, pairingPort: pairingServer?.port ?? null, close, security, sync };
}

// A list of canned answers is used in order; its last answer then repeats.
function nextCannedAnswer(scenario, action) {
  const canned = scenario.answers.get(action);
  if (!Array.isArray(canned)) return canned ?? null;
  return canned.length > 1 ? canned.shift() : canned[0] ?? null;
}

function cannedAnswer(action, canned) {
  const delayMs = canned.delayMs ?? 0;
  return { ...cannedReply(action, canned), delayMs, holdUntilFile: canned.holdUntilFile ?? null };
}

function cannedReply(action, canned) {
  if ('status' in canned || 'body' in canned) {
    const body = canned.body ?? {};
    return { status: canned.status ?? 200, contentType: canned.contentType ?? JSON_CONTENT_TYPE,
      body: typeof body === 'string' ? body : JSON.stringify(body) };
  }
  if (canned.error) {
    const error = new HubError(canned.error.code, canned.error.status ?? 400, canned.error.message ?? canned.error.code);
    return { status: error.status, contentType: JSON_CONTENT_TYPE, body: JSON.stringify(errorBody(action, error)) };
  }
  return { status: 200, contentType: JSON_CONTENT_TYPE, body: JSON.stringify(successBody(action, canned.result ?? null)) };
}

function defaultLog(line) {
  process.stdout.write(`${new Date().toISOString()} quorvane-hub-standin: ${line}\n`);
}

/** Runs the service as a process: the start scripts call this with their edition. */
export async function runHubProcess(edition) {
  try {
    await startHubService({
      argv: process.argv.slice(2),
      env: process.env,
      edition,
      stdin: process.stdin,
      exit: (code) => process.exit(code),
    });
  } catch (error) {
    defaultLog(`failed: ${error.code === 'EADDRINUSE' ? 'the port is already in use' : error.message}`);
    process.exit(1);
  }
}
