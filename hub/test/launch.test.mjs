import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import { callRpc, makeHubDataFolder, makeTempDir, pairingGet, startHub, waitFor } from './helpers.mjs';
import { DEMO_STAFF_PINS } from '../src/demo-staff.mjs';

/** Local addresses of the listening TCP sockets on `port`, from /proc/net/tcp. */
function listeningAddresses(port) {
  const hexPort = port.toString(16).toUpperCase().padStart(4, '0');
  return fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields.length > 3 && fields[3] === '0A' && fields[1].endsWith(`:${hexPort}`))
    .map((fields) => fields[1].split(':')[0].match(/../g).reverse().map((byte) => parseInt(byte, 16)).join('.'));
}

test('LAN mode: the LAN addresses are recorded and advertised, never bound', async (t) => {
  const hub = await startHub(t, {
    extraArgs: ['--host', '192.168.10.20', '--host', '10.1.2.3', '--hotspot-host', '192.168.137.1', '--port', '43181',
      '--realm', 'ltfv-nyhjoz-cfcw', '--cert', '/nonexistent/cert.pem', '--key', '/nonexistent/key.pem'],
    env: { QV_STORE_WIFI_SSID: 'Quorvane-Store', QV_STORE_WIFI_PASSPHRASE: 'secret-passphrase-1' },
  });
  assert.ok(hub.pairingPort, 'the pairing service runs in the LAN mode');
  for (const port of [hub.rpcPort, hub.pairingPort]) assert.deepEqual(listeningAddresses(port), ['127.0.0.1']);
  const launch = hub.record()[0];
  assert.equal(launch.kind, 'launch');
  assert.deepEqual(launch.argv.slice(0, 6), ['--host', '192.168.10.20', '--host', '10.1.2.3', '--hotspot-host', '192.168.137.1']);
  assert.equal(launch.env.QV_STORE_WIFI_SSID, 'Quorvane-Store');
  assert.ok(!hub.output.stdout.includes('secret-passphrase-1'), 'the passphrase never reaches the log');

  const status = await pairingGet(hub, '/desktop-pairing-status.json');
  assert.equal(status.status, 200);
  assert.equal(status.headers['x-quorvane-pairing-service'], 'synthetic-v1');
  assert.match(status.headers['content-type'], /^application\/json/);
  assert.deepEqual([status.json.ready, status.json.syntheticDataOnly, status.json.realCustomerDataAllowed], [true, true, false]);
  assert.equal(status.closed, true);
  const rebound = await pairingGet(hub, '/desktop-pairing-status.json', { host: 'rebound.example:43182' });
  assert.equal(rebound.status, 403, 'a request under another host name is refused');
  assert.equal(rebound.headers['x-quorvane-pairing-service'], undefined);
});

test('pairing QR and bootstrap: only a signed-in manager gets an offer', async (t) => {
  const hub = await startHub(t, { extraArgs: ['--hotspot-host', '192.168.137.1', '--port', '43181'] });
  for (const [target, marker] of [['/desktop-pairing.svg', 'x-quorvane-pairing-qr'], ['/desktop-pairing.json', 'x-quorvane-pairing-bootstrap']]) {
    const anonymous = await pairingGet(hub, target);
    assert.equal(anonymous.status, 403, target);
    assert.equal(anonymous.headers[marker], 'synthetic-v1', target);
    assert.equal(anonymous.headers['x-quorvane-pairing-error-code'], 'AUTH_REQUIRED', target);
  }
  await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-THERAPIST', pin: DEMO_STAFF_PINS['STAFF-DEMO-THERAPIST'] });
  assert.equal((await pairingGet(hub, '/desktop-pairing.svg')).headers['x-quorvane-pairing-error-code'], 'ROLE_NOT_ALLOWED');

  await callRpc(hub, 'authenticate', { staffId: 'STAFF-DEMO-DIRECTOR', pin: DEMO_STAFF_PINS['STAFF-DEMO-DIRECTOR'] });
  const qr = await pairingGet(hub, '/desktop-pairing.svg');
  assert.equal(qr.status, 200);
  assert.match(qr.headers['content-type'], /^image\/svg\+xml/);
  assert.equal(qr.headers['x-quorvane-pairing-qr'], 'synthetic-v1');
  assert.equal(qr.headers['x-quorvane-hub-endpoint'], 'https://192.168.137.1:43181', 'only the hotspot: its address is the endpoint');
  assert.equal(qr.headers['x-quorvane-store-network'], 'not-included');
  assert.ok(Date.parse(qr.headers['x-quorvane-pairing-expires-at']) > Date.now());
  const svg = qr.body.toLowerCase();
  assert.ok(svg.startsWith('<svg') && !svg.includes('<script') && !svg.includes('<foreignobject') && !svg.includes(' onload='));

  const bootstrap = await pairingGet(hub, '/desktop-pairing.json');
  assert.equal(bootstrap.headers['x-quorvane-pairing-bootstrap'], 'synthetic-v1');
  assert.match(bootstrap.json.pairingBootstrap, /^qv-pair-v2\.[A-Za-z0-9_-]+$/);
  assert.ok(bootstrap.json.pairingBootstrap.length <= 512);
  assert.equal(bootstrap.json.hubEndpoint, 'https://192.168.137.1:43181');
  assert.deepEqual([bootstrap.json.syntheticDataOnly, bootstrap.json.realCustomerDataAllowed], [true, false]);
  const same = await pairingGet(hub, '/desktop-pairing.json');
  assert.equal(same.json.pairingBootstrap, bootstrap.json.pairingBootstrap, 'without refresh the offer stays');
  const refreshed = await pairingGet(hub, '/desktop-pairing.json?refresh=1');
  assert.notEqual(refreshed.json.pairingBootstrap, bootstrap.json.pairingBootstrap);
});

test('desktop-only and headquarters launches serve no pairing service', async (t) => {
  const desktopOnly = await startHub(t, { extraArgs: ['--desktop-only', '--realm', 'ltfv-nyhjoz-cfcw'] });
  assert.equal(desktopOnly.pairingPort, null);
  const hq = await startHub(t, { edition: 'headquarters' });
  assert.equal(hq.pairingPort, null);
  const status = (await callRpc(hq, 'status')).json.result;
  assert.equal(status.appEdition, 'headquarters');
  assert.equal(hq.record()[0].edition, 'headquarters');
});

test('the hub creates its files under the paths it is given', async (t) => {
  const dir = makeTempDir(t);
  const files = makeHubDataFolder(path.join(dir, 'elsewhere'));
  const hub = await startHub(t, { dir, files });
  await hub.stop();
  for (const file of [files.db, files.securityDb, `${files.securityDb}.desktop-device.json`]) {
    assert.ok(fs.statSync(file).isFile(), file);
  }
  const device = JSON.parse(fs.readFileSync(`${files.securityDb}.desktop-device.json`, 'utf8'));
  assert.match(device.realmId, /^demo-[0-9a-f]{16}$/);
});

test('launch refusals end the hub with exit code 2', async (t) => {
  const cases = [
    { name: 'no token', env: { QV_DESKTOP_BRIDGE_TOKEN: '' }, reason: /QV_DESKTOP_BRIDGE_TOKEN/ },
    { name: 'short token', env: { QV_DESKTOP_BRIDGE_TOKEN: 'ab'.repeat(31) }, reason: /QV_DESKTOP_BRIDGE_TOKEN/ },
    { name: 'unknown option', extraArgs: ['--verbose'], reason: /unknown option: --verbose/ },
    { name: 'host name instead of an address', extraArgs: ['--host', 'shop-pc'], reason: /IPv4/ },
    { name: 'short pepper', pepperBytes: 31, reason: /pepper/ },
  ];
  for (const row of cases) {
    const dir = makeTempDir(t);
    const files = makeHubDataFolder(path.join(dir, 'hub-data'), row.pepperBytes ?? 32);
    const hub = await startHub(t, { dir, files, extraArgs: row.extraArgs, env: row.env });
    assert.deepEqual(await hub.exited, { code: 2, signal: null }, row.name);
    assert.match(hub.output.stdout, row.reason, row.name);
  }
});

test('a hub whose port is held waits briefly, then ends with exit code 1', async (t) => {
  const holder = net.createServer();
  await new Promise((resolve) => holder.listen({ host: '127.0.0.1', port: 0 }, resolve));
  t.after(() => new Promise((resolve) => holder.close(resolve)));
  const port = holder.address().port;
  const blocked = await startHub(t, { env: { QV_STANDIN_RPC_PORT: String(port) } });
  assert.deepEqual(await blocked.exited, { code: 1, signal: null });
  assert.match(blocked.output.stdout, /already in use/);

  const late = await startHub(t, { env: { QV_STANDIN_RPC_PORT: String(port) }, waitReady: false });
  // The port is freed only once the hub found it held, so the retry is what takes it.
  assert.ok(await waitFor(() => late.record().some((entry) => entry.kind === 'port-busy' && entry.port === port), late.exited,
    'the hub to record that it found its port held'), 'the hub ended before it tried the held port');
  await new Promise((resolve) => holder.close(resolve));
  const listening = await waitFor(() => late.record().find((entry) => entry.kind === 'listening'), late.exited, 'the hub to listen once the port is free');
  assert.equal(listening?.rpcPort, port, 'it takes the port once it is free');
});

test('a wait that runs out names what it waited for instead of answering nothing', async () => {
  await assert.rejects(waitFor(() => false, null, 'a record that never comes', 50), /^Error: gave up waiting for a record that never comes after \d+ s \(load average /);
  assert.equal(await waitFor(() => false, Promise.resolve(), 'a record of a hub that ended', 60_000), null, 'an end answers at once');
});
