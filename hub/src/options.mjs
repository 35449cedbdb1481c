// The command line and environment the desktop program launches the hub service with.
import net from 'node:net';

export const DESKTOP_RPC_PORT = 43184;
export const HEADQUARTERS_DESKTOP_RPC_PORT = 43194;
export const PAIRING_SERVICE_PORT = 43182;
export const LAN_ENDPOINT_PORT = 43181;
export const LOOPBACK_HOST = '127.0.0.1';

const VALUE_OPTIONS = new Set([
  '--host', '--hotspot-host', '--port', '--realm', '--cert', '--key',
  '--db', '--security-db', '--pepper-file', '--parent-pid',
]);
const FLAG_OPTIONS = new Set(['--desktop-only']);

export class UsageError extends Error {}

/**
 * Parses the hub's arguments (the script path already removed). Repeated "--host" options keep
 * their order; every other option may appear once.
 */
export function parseHubArguments(argv) {
  const options = { hosts: [], hotspotHost: null, port: null, realm: null, cert: null, key: null,
    desktopOnly: false, db: null, securityDb: null, pepperFile: null, parentPid: null };
  const seen = new Set();
  for (let i = 0; i < argv.length; i += 1) {
    const name = argv[i];
    if (FLAG_OPTIONS.has(name)) {
      options.desktopOnly = true;
      continue;
    }
    if (!VALUE_OPTIONS.has(name)) throw new UsageError(`unknown option: ${name}`);
    if (i + 1 >= argv.length) throw new UsageError(`option ${name} needs a value`);
    const value = argv[++i];
    if (name !== '--host' && seen.has(name)) throw new UsageError(`option ${name} given twice`);
    seen.add(name);
    switch (name) {
      case '--host':
        if (!net.isIPv4(value)) throw new UsageError(`--host needs an IPv4 address: ${value}`);
        options.hosts.push(value);
        break;
      case '--hotspot-host':
        if (!net.isIPv4(value)) throw new UsageError(`--hotspot-host needs an IPv4 address: ${value}`);
        options.hotspotHost = value;
        break;
      case '--port':
      case '--parent-pid': {
        if (!/^\d{1,10}$/.test(value)) throw new UsageError(`${name} needs a decimal number: ${value}`);
        const number = Number(value);
        if (name === '--port' && (number < 1 || number > 65535)) throw new UsageError(`--port out of range: ${value}`);
        options[name === '--port' ? 'port' : 'parentPid'] = number;
        break;
      }
      case '--realm': options.realm = value; break;
      case '--cert': options.cert = value; break;
      case '--key': options.key = value; break;
      case '--db': options.db = value; break;
      case '--security-db': options.securityDb = value; break;
      case '--pepper-file': options.pepperFile = value; break;
      default: break;
    }
  }
  for (const [key, flag] of [['db', '--db'], ['securityDb', '--security-db'], ['pepperFile', '--pepper-file']]) {
    if (!options[key]) throw new UsageError(`missing ${flag}`);
  }
  const lan = options.hosts.length > 0 || options.hotspotHost !== null;
  if (lan && options.desktopOnly) throw new UsageError('--desktop-only cannot be combined with LAN hosts');
  return options;
}

/** The LAN hosts in the order the pairing endpoint prefers them: LAN addresses, then the hotspot. */
export function orderedHosts(options) {
  return options.hotspotHost ? [...options.hosts, options.hotspotHost] : [...options.hosts];
}

/** Reads a test-only port override; the launched service otherwise uses the fixed port. */
export function portFromEnvironment(env, name, fallback) {
  const text = env[name];
  if (text === undefined || text === '') return fallback;
  if (!/^\d{1,5}$/.test(text) || Number(text) > 65535) throw new UsageError(`${name} must be a port number`);
  return Number(text);
}
