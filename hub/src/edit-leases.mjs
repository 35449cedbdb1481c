// Edit leases: at most one device writes a record (a care record or a chart session) at a time.
// A lease lapses when it is not kept alive; a release ends it, a hand-over request marks it.
import crypto from 'node:crypto';
import { HubError, isObject } from './hub-error.mjs';

export const LEASE_LIFETIME_MS = 2 * 60 * 1000;
const ACTIONS = new Set(['presence', 'acquire', 'heartbeat', 'release', 'request-handoff']);
const RECORD_KINDS = new Set(['careRecord', 'chartSession']);

export class EditLeases {
  constructor({ now, deviceId }) {
    this.now = now;
    this.deviceId = deviceId;
    this.leases = new Map();
    this.generations = new Map();
  }

  /**
   * Handles one edit-session request for the signed-in `actor` ({ staffId, displayName });
   * `head` is the hub's latest revision of the record's workspace, or null.
   */
  handle(payload, actor, head) {
    const request = isObject(payload) ? payload.request : null;
    if (!isObject(request) || !ACTIONS.has(request.action) || !RECORD_KINDS.has(request.recordKind)
      || typeof request.customerId !== 'string' || request.customerId.trim() === ''
      || typeof request.recordId !== 'string' || request.recordId.trim() === '') {
      throw new HubError('INVALID_ARGUMENT', 400, 'invalid edit session request');
    }
    const resourceKey = `${request.customerId}:${request.recordKind}:${request.recordId}`;
    let lease = this.leases.get(resourceKey) ?? null;
    if (lease && lease.expiresAt <= this.now()) {
      this.leases.delete(resourceKey);
      lease = null;
    }
    const mine = lease !== null && lease.holder.deviceId === this.deviceId;
    const sameLease = lease !== null && lease.leaseId === request.leaseId;
    switch (request.action) {
      case 'acquire':
        if (!lease) {
          const generation = (this.generations.get(resourceKey) ?? 0) + 1;
          this.generations.set(resourceKey, generation);
          lease = { leaseId: `lease-${crypto.randomUUID()}`, generation, resourceKey, handoffRequestedBy: null,
            holder: { deviceId: this.deviceId, displayName: actor.displayName, staffId: actor.staffId }, expiresAt: 0 };
          this.leases.set(resourceKey, lease);
        }
        if (lease.holder.deviceId === this.deviceId) {
          lease.holder = { deviceId: this.deviceId, displayName: actor.displayName, staffId: actor.staffId };
          lease.expiresAt = this.now() + LEASE_LIFETIME_MS;
        }
        break;
      case 'heartbeat':
        if (mine && sameLease) lease.expiresAt = this.now() + LEASE_LIFETIME_MS;
        break;
      case 'release':
        if (mine && sameLease) {
          this.leases.delete(resourceKey);
          return this.answer('available', { ...lease, released: true }, head);
        }
        break;
      case 'request-handoff':
        if (lease && !mine) lease.handoffRequestedBy = { deviceId: this.deviceId, staffId: actor.staffId };
        break;
      default:
        break;
    }
    const current = this.leases.get(resourceKey) ?? null;
    if (!current) return this.answer('available', null, head);
    return this.answer(current.holder.deviceId === this.deviceId ? 'owned' : 'held', current, head);
  }

  answer(state, lease, head) {
    return {
      head,
      lease: lease && {
        expired: false,
        generation: lease.generation,
        handoffRequestedBy: lease.handoffRequestedBy,
        holder: lease.holder,
        leaseId: lease.leaseId,
        released: lease.released === true,
        resourceKey: lease.resourceKey,
      },
      ok: true,
      realCustomerDataAllowed: false,
      state,
      syntheticDataOnly: true,
    };
  }
}
