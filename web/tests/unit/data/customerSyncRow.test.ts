import { describe, expect, it } from 'vitest';
import { chartSyncLabel } from '../../../src/data/chart/syncLabel';
import type { AckWait, CustomerAck } from '../../../src/data/sync/customerAck';
import { customerRowState, type CustomerRowState } from '../../../src/data/sync/customerRow';

const ack = (waiting: AckWait['state'][], ready = waiting.length === 0): CustomerAck => ({
  ready,
  acknowledgedOperationId: ready ? 'op-1' : null,
  recordRevision: ready ? 2 : null,
  serverSeq: ready ? 5 : null,
  payloadHash: null,
  waiting: waiting.map((state) => ({ storeName: 'customerWorkspaces', state })),
});
const shared = { eligible: true, configured: true };

describe("a customer's synchronisation row", () => {
  it.each<[string, CustomerAck, { eligible: boolean; configured: boolean }, CustomerRowState]>([
    ['acknowledged by the hub', ack([]), shared, 'confirmed'],
    ['never acknowledged, nothing waiting', ack([], false), shared, 'unconfirmed'],
    ['a customer kept on this device only', ack([]), { eligible: false, configured: true }, 'local'],
    ['no hub paired', ack(['queued']), { eligible: true, configured: false }, 'local'],
    ['a change waiting to be sent', ack(['queued']), shared, 'pending'],
    ['a change blocked until the next pass takes it', ack(['blocked']), shared, 'pending'],
    ['a failed send', ack(['queued', 'failed']), shared, 'failed'],
    ['a customer request to review', ack(['review']), shared, 'failed'],
    ['a refused workspace waits for its author review', ack(['failed', 'rejected']), shared, 'author_review'],
    ['a recovery set aside for review', ack(['authorReview']), shared, 'author_review'],
    ['a conflict outranks everything', ack(['rejected', 'failed', 'queued', 'conflict']), shared, 'conflict'],
  ])('%s', (_name, given, scope, state) => {
    expect(customerRowState(given, scope)).toBe(state);
  });
});

describe("the chart page's synchronisation label", () => {
  const idle = { dirty: false, running: false, connected: true };
  it.each<[string, CustomerRowState | null, typeof idle, string | null]>([
    ['unsaved input comes first', 'confirmed', { ...idle, dirty: true }, '작성 중 · 아직 저장 전'],
    ['row not read yet', null, idle, null],
    ['conflict', 'conflict', idle, '저장됨 · 겹친 내용 확인'],
    ['author review', 'author_review', idle, '저장됨 · 예전 작성 권한 확인'],
    [
      'pending while this customer is synchronised',
      'pending',
      { ...idle, running: true },
      '기기 저장됨 · 자동 전달 중',
    ],
    ['failed while this customer is synchronised', 'failed', { ...idle, running: true }, '기기 저장됨 · 자동 전달 중'],
    ['pending, connected', 'pending', idle, '기기 저장됨 · 자동 전달 대기'],
    ['failed, connected', 'failed', idle, '기기 저장됨 · 전달 재확인'],
    ['pending, not connected', 'pending', { ...idle, connected: false }, '기기 저장됨 · 연결되면 자동 전달'],
    ['failed, not connected', 'failed', { ...idle, connected: false }, '기기 저장됨 · 연결되면 자동 전달'],
    ['confirmed', 'confirmed', idle, 'PC 저장 확인'],
    ['local', 'local', idle, '기기 보관 · 연동 미등록'],
    ['never confirmed', 'unconfirmed', idle, '기기 보관 · PC 확인 대기'],
  ])('%s', (_name, row, context, label) => {
    expect(chartSyncLabel(row, context)).toBe(label);
  });
});
