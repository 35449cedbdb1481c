// Scripted faults for tests, read from the JSON file named by QV_STANDIN_SCENARIO. Without that
// variable the stand-in behaves normally. Unknown members are refused so that a mistyped
// scenario fails loudly instead of silently testing nothing.
import fs from 'node:fs';

export const SCENARIO_ENV = 'QV_STANDIN_SCENARIO';
const SCENARIO_MAX_BYTES = 1024 * 1024;

const TOP_LEVEL = new Set(['exitAtStart', 'readinessDelayMs', 'ignoreStdinEnd', 'exitCodeAfterStdinEnd',
  'stdinEndDelayMs', 'faults', 'answers', 'recoveryHelper', 'idleMinuteMs', 'appointmentPageItems', 'centralBusiness',
  'centralSocial', 'pinRecovery']);
const CENTRAL_MEMBERS = new Set(['whenFile', 'storeId', 'holdFile']);
const SOCIAL_MEMBERS = new Set(['accounts', 'code', 'emailRequired', 'resendAfterMs']);
const SOCIAL_ACCOUNT_MEMBERS = new Set(['id', 'name', 'role', 'storeName', 'staffId', 'linkedOnly']);
const FAULT_MEMBERS = new Set(['service', 'action', 'path', 'kind', 'status', 'contentType', 'bytes', 'times']);
export const FAULT_KINDS = new Set(['silence', 'close', 'keep-alive', 'chunked', 'wrong-status', 'wrong-content-type', 'oversize']);
const RECOVERY_MEMBERS = new Set(['mode', 'readyLine', 'exitCode']);
export const RECOVERY_MODES = new Set(['normal', 'malformed-ready', 'silence', 'exit-failure']);

export class ScenarioError extends Error {}

export function loadScenario(env) {
  const file = env[SCENARIO_ENV];
  if (!file) return emptyScenario();
  const text = fs.readFileSync(file, 'utf8');
  if (Buffer.byteLength(text) > SCENARIO_MAX_BYTES) throw new ScenarioError('scenario file too large');
  return parseScenario(JSON.parse(text));
}

export function emptyScenario() {
  return parseScenario({});
}

export function parseScenario(raw) {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) throw new ScenarioError('scenario must be an object');
  for (const key of Object.keys(raw)) if (!TOP_LEVEL.has(key)) throw new ScenarioError(`unknown scenario member: ${key}`);
  const scenario = {
    exitAtStart: null,
    readinessDelayMs: nonNegative(raw.readinessDelayMs ?? 0, 'readinessDelayMs'),
    ignoreStdinEnd: raw.ignoreStdinEnd === true,
    exitCodeAfterStdinEnd: exitCode(raw.exitCodeAfterStdinEnd ?? 0, 'exitCodeAfterStdinEnd'),
    stdinEndDelayMs: nonNegative(raw.stdinEndDelayMs ?? 0, 'stdinEndDelayMs'),
    faults: [],
    answers: new Map(),
    recoveryHelper: { mode: 'normal', readyLine: null, exitCode: 1 },
    idleMinuteMs: positive(raw.idleMinuteMs ?? 60_000, 'idleMinuteMs'),
    appointmentPageItems: positive(raw.appointmentPageItems ?? 500, 'appointmentPageItems'),
    centralBusiness: null,
    centralSocial: null,
    pinRecovery: null,
  };
  if (raw.pinRecovery !== undefined) {
    const recovery = raw.pinRecovery;
    if (recovery === null || typeof recovery !== 'object' || Array.isArray(recovery)) throw new ScenarioError('pinRecovery must be an object');
    for (const key of Object.keys(recovery)) if (key !== 'code') throw new ScenarioError(`unknown pinRecovery member: ${key}`);
    if (typeof recovery.code !== 'string' || !/^\d{6}$/.test(recovery.code)) throw new ScenarioError('pinRecovery.code must be six digits');
    scenario.pinRecovery = { code: recovery.code };
  }
  if (raw.centralSocial !== undefined) scenario.centralSocial = parseCentralSocial(raw.centralSocial);
  if (raw.centralBusiness !== undefined) {
    const central = raw.centralBusiness;
    if (central === null || typeof central !== 'object' || Array.isArray(central)) throw new ScenarioError('centralBusiness must be an object');
    for (const key of Object.keys(central)) if (!CENTRAL_MEMBERS.has(key)) throw new ScenarioError(`unknown centralBusiness member: ${key}`);
    if (typeof central.whenFile !== 'string' || central.whenFile === '') throw new ScenarioError('centralBusiness.whenFile must be a file path');
    if (typeof central.storeId !== 'string' || central.storeId === '') throw new ScenarioError('centralBusiness.storeId must be a store id');
    if (central.holdFile !== undefined && (typeof central.holdFile !== 'string' || central.holdFile === '')) {
      throw new ScenarioError('centralBusiness.holdFile must be a file path');
    }
    scenario.centralBusiness = { whenFile: central.whenFile, storeId: central.storeId, holdFile: central.holdFile ?? null };
  }
  if (raw.exitAtStart !== undefined) {
    scenario.exitAtStart = typeof raw.exitAtStart === 'number'
      ? { code: exitCode(raw.exitAtStart, 'exitAtStart'), delayMs: 0 }
      : { code: exitCode(raw.exitAtStart.code, 'exitAtStart.code'), delayMs: nonNegative(raw.exitAtStart.delayMs ?? 0, 'exitAtStart.delayMs') };
  }
  for (const fault of raw.faults ?? []) {
    for (const key of Object.keys(fault)) if (!FAULT_MEMBERS.has(key)) throw new ScenarioError(`unknown fault member: ${key}`);
    if (!FAULT_KINDS.has(fault.kind)) throw new ScenarioError(`unknown fault kind: ${fault.kind}`);
    scenario.faults.push({
      service: fault.service ?? 'rpc',
      action: fault.action ?? null,
      path: fault.path ?? null,
      kind: fault.kind,
      status: fault.status ?? 500,
      contentType: fault.contentType ?? 'text/html; charset=utf-8',
      bytes: fault.bytes ?? 2 * 1024 * 1024,
      remaining: fault.times ?? Infinity,
    });
  }
  for (const [action, answer] of Object.entries(raw.answers ?? {})) {
    const list = Array.isArray(answer) ? answer : [answer];
    if (list.length === 0 || list.some((item) => item === null || typeof item !== 'object' || Array.isArray(item))) {
      throw new ScenarioError(`answer for ${action} must be an object or a non-empty list of objects`);
    }
    for (const item of list) if (item.delayMs !== undefined) nonNegative(item.delayMs, `answer for ${action}: delayMs`);
    for (const item of list) {
      if (item.holdUntilFile !== undefined && (typeof item.holdUntilFile !== 'string' || item.holdUntilFile === '')) {
        throw new ScenarioError(`answer for ${action}: holdUntilFile must be a file path`);
      }
      if (item.passThrough !== undefined && item.passThrough !== true) {
        throw new ScenarioError(`answer for ${action}: passThrough must be true`);
      }
    }
    scenario.answers.set(action, Array.isArray(answer) ? [...answer] : answer);
  }
  if (raw.recoveryHelper !== undefined) {
    for (const key of Object.keys(raw.recoveryHelper)) if (!RECOVERY_MEMBERS.has(key)) throw new ScenarioError(`unknown recoveryHelper member: ${key}`);
    const mode = raw.recoveryHelper.mode ?? 'normal';
    if (!RECOVERY_MODES.has(mode)) throw new ScenarioError(`unknown recoveryHelper mode: ${mode}`);
    scenario.recoveryHelper = {
      mode,
      readyLine: raw.recoveryHelper.readyLine ?? null,
      exitCode: exitCode(raw.recoveryHelper.exitCode ?? 1, 'recoveryHelper.exitCode'),
    };
  }
  return scenario;
}

function parseCentralSocial(social) {
  if (social === null || typeof social !== 'object' || Array.isArray(social)) throw new ScenarioError('centralSocial must be an object');
  for (const key of Object.keys(social)) if (!SOCIAL_MEMBERS.has(key)) throw new ScenarioError(`unknown centralSocial member: ${key}`);
  if (typeof social.code !== 'string' || !/^\d{6}$/.test(social.code)) throw new ScenarioError('centralSocial.code must be six digits');
  const accounts = social.accounts ?? [];
  if (!Array.isArray(accounts)) throw new ScenarioError('centralSocial.accounts must be a list');
  for (const account of accounts) {
    if (account === null || typeof account !== 'object' || Array.isArray(account)) throw new ScenarioError('a centralSocial account must be an object');
    for (const key of Object.keys(account)) if (!SOCIAL_ACCOUNT_MEMBERS.has(key)) throw new ScenarioError(`unknown centralSocial account member: ${key}`);
  }
  return { accounts: accounts.map((account) => ({ ...account })), code: social.code, emailRequired: social.emailRequired === true,
    resendAfterMs: nonNegative(social.resendAfterMs ?? 60_000, 'centralSocial.resendAfterMs') };
}

/** The first fault that matches this request and still has uses left; using it counts down. */
export function takeFault(scenario, service, { action = null, path = null }) {
  for (const fault of scenario.faults) {
    if (fault.remaining <= 0 || fault.service !== service) continue;
    if (fault.action !== null && fault.action !== action) continue;
    if (fault.path !== null && fault.path !== path) continue;
    fault.remaining -= 1;
    return fault;
  }
  return null;
}

/** Reshapes a normal answer according to a fault. */
export function applyFault(answer, fault) {
  if (!fault) return answer;
  switch (fault.kind) {
    case 'wrong-status': return { ...answer, status: fault.status };
    case 'wrong-content-type': return { ...answer, contentType: fault.contentType };
    case 'oversize': {
      const padding = 'x'.repeat(Math.max(0, fault.bytes));
      return { ...answer, body: JSON.stringify({ ok: true, result: { padding } }) };
    }
    default: return { ...answer, fault: fault.kind };
  }
}

function positive(value, name) {
  if (!Number.isInteger(value) || value < 1) throw new ScenarioError(`${name} must be a positive integer`);
  return value;
}

function nonNegative(value, name) {
  if (!Number.isInteger(value) || value < 0) throw new ScenarioError(`${name} must be a non-negative integer`);
  return value;
}

function exitCode(value, name) {
  if (!Number.isInteger(value) || value < 0 || value > 255) throw new ScenarioError(`${name} must be an exit code 0-255`);
  return value;
}
