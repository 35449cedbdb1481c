// How long a test may wait on this machine now. A limit is what the awaited thing takes on an
// idle machine, with room to spare; on a loaded machine every process gets a smaller share of
// the processors, so the limit grows with the 1-minute load average per processor (never
// below the idle limit). Shared by the stand-in hub's and the web client's tests; the C++
// tests have the same rule in load_scale.h.
import os from 'node:os';

/** The load average per processor now, at least 1. */
export function loadFactor() {
  return Math.max(1, os.loadavg()[0] / os.availableParallelism());
}

/** `idleMs` scaled by the machine's load now. */
export function scaledLimit(idleMs) {
  return Math.ceil(idleMs * loadFactor());
}

/** How a wait that gave up names the load it was scaled for. */
export function loadNote() {
  return `load average ${os.loadavg()[0].toFixed(1)} on ${os.availableParallelism()} processors`;
}
