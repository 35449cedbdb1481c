/** The load average per processor now, at least 1. */
export function loadFactor(): number;
/** `idleMs` scaled by the machine's load now. */
export function scaledLimit(idleMs: number): number;
/** How a wait that gave up names the load it was scaled for. */
export function loadNote(): string;
