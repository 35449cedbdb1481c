/**
 * A small hub for sync engine tests: it keeps the latest change of each record
 * numbered by a server sequence, answers a push with one acknowledgement per
 * operation (applied, duplicate, or a conflict when the base revision is not the
 * current one) and pages pulls under a high watermark fixed by the first page.
 * Tests bend its answers through `rewritePush` / `rewritePull`.
 */
import type { PullRequest, PushRequest, SyncTransport } from '../../src/data/sync/transport';

type AnyRecord = Record<string, unknown>;

interface Change extends AnyRecord {
  serverSeq: number;
  storeName: string;
  recordId: string;
  recordRevision: number;
}

export class TestHub {
  realmId: string;
  serverSeq = 0;
  changes: Change[] = [];
  operations = new Map<string, { payloadHash: string; serverSeq: number; recordRevision: number }>();
  /** Conflict answers kept by operation id: the same operation sent again is answered with a copy. */
  conflicts = new Map<string, AnyRecord>();
  pushes: PushRequest[] = [];
  pulls: PullRequest[] = [];
  rewritePush: ((answer: AnyRecord, request: PushRequest) => unknown) | null = null;
  rewritePull: ((answer: AnyRecord, request: PullRequest) => unknown) | null = null;
  failPush: unknown = null;
  failPull: unknown = null;

  constructor(realmId = 'demo-test-realm') {
    this.realmId = realmId;
  }

  current(storeName: string, recordId: string): Change | undefined {
    return this.changes.find((c) => c.storeName === storeName && c.recordId === recordId);
  }

  /** Commits a change as another device would. */
  commit(storeName: string, recordId: string, payload: AnyRecord, extra: AnyRecord = {}): Change {
    const previous = this.current(storeName, recordId);
    const change: Change = {
      realmId: this.realmId,
      serverSeq: ++this.serverSeq,
      storeName,
      recordId,
      operationId: crypto.randomUUID(),
      payloadHash: `sha256:${'A'.repeat(43)}`,
      payload,
      tombstone: false,
      recordRevision: (previous?.recordRevision ?? 0) + 1,
      committedAtHub: new Date(Date.UTC(2026, 0, 1, 0, 0, this.serverSeq)).toISOString(),
      deviceId: 'other-device',
      ...extra,
    };
    this.changes = this.changes.filter((c) => !(c.storeName === storeName && c.recordId === recordId));
    this.changes.push(change);
    return change;
  }

  push(request: PushRequest): AnyRecord {
    const acknowledgements = request.operations.map((op) => {
      const operationId = String(op.operationId);
      const payloadHash = String(op.payloadHash);
      const known = this.operations.get(operationId);
      if (known)
        return {
          operationId,
          payloadHash,
          status: 'duplicate',
          serverSeq: known.serverSeq,
          recordRevision: known.recordRevision,
        };
      const conflict = this.conflicts.get(operationId);
      if (conflict) return { ...conflict, status: 'duplicate', originalStatus: 'conflict' };
      const current = this.current(String(op.storeName), String(op.recordId));
      if (current && op.baseRevision !== current.recordRevision) {
        const answer = {
          operationId,
          payloadHash,
          status: 'conflict',
          conflictId: `conflict:${crypto.randomUUID()}`,
          conflictType: 'same_base_revision',
          currentPayload: current.payload,
          currentRecordRevision: current.recordRevision,
          currentServerSeq: current.serverSeq,
          currentOperationId: current.operationId,
          currentPayloadHash: current.payloadHash,
        };
        this.conflicts.set(operationId, answer);
        return answer;
      }
      const change = this.commit(String(op.storeName), String(op.recordId), op.payload as AnyRecord, {
        operationId,
        payloadHash,
        tombstone: op.tombstone,
        deviceId: op.deviceId,
      });
      this.operations.set(operationId, {
        payloadHash,
        serverSeq: change.serverSeq,
        recordRevision: change.recordRevision,
      });
      return {
        operationId,
        payloadHash,
        status: 'applied',
        serverSeq: change.serverSeq,
        recordRevision: change.recordRevision,
      };
    });
    return {
      contractVersion: 1,
      realmId: this.realmId,
      acknowledgements,
      customerDataRequests: [],
      syncRequestAcknowledgement: null,
    };
  }

  pull(request: PullRequest): AnyRecord {
    const after = request.cursor.afterServerSeq;
    const high = request.cursor.highWatermarkServerSeq ?? this.serverSeq;
    const window = this.changes
      .filter((c) => c.serverSeq > after && c.serverSeq <= high)
      .sort((a, b) => a.serverSeq - b.serverSeq);
    const changes = window.slice(0, request.limit);
    return {
      contractVersion: 1,
      realmId: this.realmId,
      changes,
      hasMore: window.length > changes.length,
      highWatermarkServerSeq: high,
      nextAfterServerSeq: changes.length ? changes[changes.length - 1].serverSeq : after,
      syncRequests: [],
      syncRequestAcknowledgement: null,
    };
  }

  transport(): SyncTransport {
    return {
      kind: 'native',
      push: async (request) => {
        this.pushes.push(JSON.parse(JSON.stringify(request)));
        if (this.failPush) throw this.failPush;
        const answer = this.push(request);
        return this.rewritePush ? this.rewritePush(answer, request) : answer;
      },
      pull: async (request) => {
        this.pulls.push(JSON.parse(JSON.stringify(request)));
        if (this.failPull) throw this.failPull;
        const answer = this.pull(request);
        return this.rewritePull ? this.rewritePull(answer, request) : answer;
      },
    };
  }
}
