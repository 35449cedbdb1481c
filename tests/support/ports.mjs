// Loopback ports for a program a test starts. A port picked free is handed to the program, which
// binds it a moment later; any process may take it in between. So a harness starts its program
// through `onFreePorts`: when the program, its driver or its hub says that a port was taken (or
// another process is found listening on it), the harness ends that start and `onFreePorts`
// starts again on other ports, a bounded number of times, naming every taken port when it gives
// up. Shared by the Node harnesses (the real-window tests, the engine benchmarks, the browser
// suite against the program); the stand-in hub's own tests let the hub bind port 0 and report it,
// which leaves nothing to take. The C++ tests have the same rule in ports.h.
import { readdir, readFile, readlink } from 'node:fs/promises';
import net from 'node:net';

// Picks lie below the kernel's ephemeral range (32768 and up): neither a bind to port 0 nor the
// source port of an outgoing connection anywhere on the machine takes them in between.
const FIRST = 20_000;
const COUNT = 12_000;

/** Whether 127.0.0.1:`port` can be bound now. */
function bindable(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.unref();
    server.once('error', () => resolve(false));
    server.listen({ port, host: '127.0.0.1', exclusive: true }, () => server.close(() => resolve(true)));
  });
}

/** A loopback port that was free a moment ago, for a program that binds it later. */
export async function freePort() {
  for (let attempt = 0; attempt < 256; attempt += 1) {
    const port = FIRST + Math.floor(Math.random() * COUNT);
    if (await bindable(port)) return port;
  }
  throw new Error(`no free loopback port in ${FIRST}–${FIRST + COUNT - 1} after 256 tries`);
}

/** A port of `role` ("inspector", "hub RPC", ...) that another process took before the program bound it. */
export class PortTaken extends Error {
  constructor(role, port, evidence) {
    super(`the ${role} port ${port} was taken before the program bound it: ${evidence}`);
    this.role = role;
    this.port = port;
  }
}

// Roles whose next pick a test takes itself (takeNextPick).
const toTake = [];

/**
 * Test seam: in the next start through `onFreePorts` that picks a port for `role`, a server of
 * this process listens on that port before the start runs, until that attempt has ended: what
 * another process does that takes the port between the pick and the program's bind.
 */
export function takeNextPick(role) {
  toTake.push(role);
}

/** Listens on 127.0.0.1:`port`; resolves with the listener's release. */
async function take(port) {
  const server = net.createServer((socket) => socket.destroy());
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen({ port, host: '127.0.0.1', exclusive: true }, resolve);
  });
  return () => new Promise((resolve) => server.close(resolve));
}

/**
 * Starts something on free ports: `start(ports, taken)` gets a port per name of `roles` and the
 * reasons of the earlier attempts, and fails with PortTaken (after ending what it started) when
 * one was taken; it is then called again on new ports, at most `attempts` times in all. Other
 * failures end the start at once.
 */
export async function onFreePorts(roles, start, { attempts = 5 } = {}) {
  const taken = [];
  for (let attempt = 1; attempt <= attempts; attempt += 1) {
    const ports = {};
    const picked = new Set();
    for (const role of roles) {
      let port;
      do port = await freePort();
      while (picked.has(port));
      picked.add(port);
      ports[role] = port;
    }
    const releases = [];
    for (const role of roles) {
      const asked = toTake.indexOf(role);
      if (asked >= 0) releases.push(await take(ports[toTake.splice(asked, 1)[0]]));
    }
    try {
      return await start(ports, [...taken]);
    } catch (error) {
      if (!(error instanceof PortTaken)) throw error;
      taken.push(`attempt ${attempt}: ${error.message}`);
    } finally {
      await Promise.all(releases.map((release) => release()));
    }
  }
  throw new Error(`no start on free ports in ${attempts} attempts, each found a port taken:\n${taken.join('\n')}`);
}

/** The inodes of the sockets that listen on `port` (any local address), from the kernel's tables. */
async function listeningInodes(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  const inodes = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text;
    try {
      text = await readFile(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      // local address "ADDRESS:PORT" in hex, state 0A: listening.
      if (fields.length > 9 && fields[3] === '0A' && fields[1].endsWith(`:${hex}`)) inodes.push(fields[9]);
    }
  }
  return inodes;
}

/** The processes of the process group `group` (a child started detached leads its own). */
async function groupMembers(group) {
  const members = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      // pid (comm) state ppid pgrp ...: comm may hold spaces and parentheses.
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]) === group) members.push(name);
    } catch {}
  }
  return members;
}

/**
 * Who listens on 127.0.0.1:`port`: "none", "group" when a process of the process group `group`
 * holds the listening socket, or "other" when another process does.
 */
export async function listenerOf(port, group) {
  const inodes = await listeningInodes(port);
  if (!inodes.length) return 'none';
  const sockets = new Set(inodes.map((inode) => `socket:[${inode}]`));
  for (const pid of await groupMembers(group)) {
    let fds;
    try {
      fds = await readdir(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        if (sockets.has(await readlink(`/proc/${pid}/fd/${fd}`))) return 'group';
      } catch {}
    }
  }
  return 'other';
}
