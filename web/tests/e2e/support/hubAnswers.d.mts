export function editSessionAnswer(
  state: string,
  lease: { leaseId: string; generation: number; resourceKey: string; holder: unknown },
): Record<string, unknown>;
/** A recorded segment as the hub lists it, with `fields` over the defaults. */
export function voiceSegment<T extends Record<string, unknown>>(fields: T): T & Record<string, unknown>;
