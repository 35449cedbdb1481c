/** This window's host, classified once when the page starts. */
import { classifyHost, type HostClass, type HostFacts } from '../data/host';
import { hasNativeBridge } from '../native/bridge';

export function readHostFacts(): HostFacts {
  const coarse = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
  return {
    hostname: location.hostname,
    bridgePresent: hasNativeBridge(),
    userAgent: navigator.userAgent,
    coarsePointer: coarse,
    maxTouchPoints: navigator.maxTouchPoints ?? 0,
  };
}

let host: HostClass | null = null;

export function currentHost(): HostClass {
  host ??= classifyHost(readHostFacts());
  return host;
}
