import { describe, expect, it } from 'vitest';
import {
  EDIT_MESSAGES,
  ackMatchesHead,
  afterRefresh,
  beforeSave,
  editBarText,
  editRequest,
  localDraftKey,
  passFailed,
  readSnapshot,
  type Lease,
} from '../../../src/data/chart/editSession';

const lease = (overrides: Partial<Lease> = {}): Lease => ({
  leaseId: 'lease-1',
  generation: 3,
  resourceKey: 'C:chartSession:R',
  holder: { deviceId: 'PC', staffId: 'S', displayName: '관리사' },
  handoffRequestedBy: null,
  expired: false,
  released: false,
  ...overrides,
});
const answer = (state: string, own: Partial<Lease> | null = {}) =>
  readSnapshot({
    state,
    lease: own === null ? null : lease(own),
    head: { recordRevision: 2, serverSeq: 9, operationId: 'op' },
  });
const resource = { customerId: 'QV-240301-01', recordKind: 'chartSession' as const, recordId: 'CHART-V1' };

describe('lease answers', () => {
  it.each([
    ['an unknown state', { state: 'mine' }, null],
    ['not an object', 'owned', null],
    [
      'a lease without generation',
      { state: 'held', lease: { leaseId: 'x' } },
      { state: 'held', lease: null, head: null },
    ],
  ])('%s', (_name, raw, expected) => expect(readSnapshot(raw)).toEqual(expected));

  it.each([
    ['a refresh failing while editing', 'editing', null, false, { mode: 'local', message: EDIT_MESSAGES.offline }],
    ['a refresh failing while viewing', 'view', null, false, { mode: 'view', message: EDIT_MESSAGES.offline }],
    [
      'a heartbeat with a new generation',
      'editing',
      answer('owned', { generation: 4 }),
      false,
      { mode: 'local', message: EDIT_MESSAGES.leaseChanged },
    ],
    [
      'a heartbeat finding the record held',
      'editing',
      answer('held', { leaseId: 'other' }),
      false,
      { mode: 'local', message: EDIT_MESSAGES.leaseChanged },
    ],
    ['a heartbeat keeping the lease', 'editing', answer('owned'), false, { mode: 'editing', message: null }],
    [
      'the record coming free while a hand-over waits',
      'view',
      answer('available', null),
      true,
      { mode: 'view', message: null, acquire: true },
    ],
    ['the record held while viewing', 'view', answer('held'), false, { mode: 'view', message: null }],
  ] as const)('%s', (_name, mode, snapshot, waiting, expected) => {
    expect(afterRefresh(mode, lease(), snapshot, waiting)).toEqual(expected);
  });

  it.each([
    ['editing with the same owned lease', 'editing', answer('owned'), { fence: true, mode: 'editing', message: null }],
    [
      'editing while another device took the lease',
      'editing',
      answer('held', { leaseId: 'other' }),
      { fence: false, mode: 'local', message: EDIT_MESSAGES.otherHolder },
    ],
    [
      'editing with a new generation',
      'editing',
      answer('owned', { generation: 5 }),
      { fence: false, mode: 'local', message: EDIT_MESSAGES.otherHolder },
    ],
    [
      'editing without an answer',
      'editing',
      'failed',
      { fence: false, mode: 'local', message: EDIT_MESSAGES.saveOffline },
    ],
    ['a separate draft', 'local', null, { fence: false, mode: 'local', message: null }],
    ['viewing', 'view', null, { fence: false, mode: 'view', message: null }],
  ] as const)('before a save: %s', (_name, mode, snapshot, expected) => {
    expect(beforeSave(mode, lease(), snapshot)).toEqual(expected);
  });

  it.each([
    ['presence', null, { ...resource, action: 'presence' }],
    ['acquire', lease(), { ...resource, action: 'acquire' }],
    ['heartbeat', lease(), { ...resource, action: 'heartbeat', leaseId: 'lease-1', generation: 3 }],
    ['request-handoff', null, { ...resource, action: 'request-handoff' }],
    [
      'release',
      lease(),
      { ...resource, action: 'release', leaseId: 'lease-1', generation: 3, acknowledgedOperationId: 'op-9' },
    ],
  ] as const)('a %s request carries only its members', (action, own, expected) => {
    expect(editRequest(resource, action, own, 'op-9')).toEqual(expected);
  });

  it.each([
    [true, 'editing', null, 'PC 반영·작성권 확인 중…'],
    [false, 'editing', null, '이 기기에서 작성 중'],
    [false, 'local', null, '별도 초안 작성 중 · 다른 기기를 덮어쓰지 않음'],
    [false, 'view', answer('held'), '관리사 · 다른 기기에서 작성 중'],
    [
      false,
      'view',
      readSnapshot({ state: 'held', lease: { leaseId: 'x', generation: 1 } }),
      '다른 직원 · 다른 기기에서 작성 중',
    ],
    [false, 'view', answer('available', null), '조회 중 · 작성할 때 편집 시작'],
  ] as const)('the edit bar (busy %s, %s)', (busy, mode, snapshot, text) => {
    expect(editBarText(mode, busy, snapshot)).toBe(text);
  });
});

describe('separate local drafts', () => {
  it.each([
    [
      'the main window',
      'demo-abc',
      'main',
      resource,
      'local-edit-draft:v1:["demo-abc","D","S","QV-240301-01","chartSession","CHART-V1"]',
    ],
    [
      'a work window',
      'demo-abc',
      'work-chart',
      resource,
      'local-edit-draft:v1:["demo-abc","D","S","QV-240301-01","chartSession","CHART-V1","work-chart"]',
    ],
    [
      'a synthetic customer',
      'demo-abc',
      'main',
      { ...resource, customerId: 'QV-SYNTH-3f1c2a4e-8b7d-4c2e-9a1b-5d6e7f8a9b0c' },
      expect.stringContaining('QV-SYNTH-'),
    ],
    ['a realm outside the demo', 'prod-abc', 'main', resource, null],
    ['an unknown customer form', 'demo-abc', 'main', { ...resource, customerId: 'CUSTOMER-1' }, null],
  ])('for %s', (_name, realm, window, target, key) => {
    expect(localDraftKey(realm, 'D', 'S', target, window)).toEqual(key);
  });
});

describe('the acknowledgement against the hub head', () => {
  const head = { recordRevision: 4, serverSeq: 31, operationId: 'op-4' };
  const ack = { ready: true, acknowledgedOperationId: 'op-4', recordRevision: 4, serverSeq: 31, payloadHash: 'h4' };
  it.each([
    ['the same operation, revision and sequence', ack, head, true],
    ['a head that also names the same payload hash', ack, { ...head, payloadHash: 'h4' }, true],
    ['an acknowledgement not ready (pending or conflicting work)', { ...ack, ready: false }, head, false],
    ['an older operation acknowledged here', { ...ack, acknowledgedOperationId: 'op-3' }, head, false],
    ['an older revision', { ...ack, recordRevision: 3 }, head, false],
    ['an older server sequence', { ...ack, serverSeq: 30 }, head, false],
    ['another payload hash', ack, { ...head, payloadHash: 'h5' }, false],
    ['a hub without a head for the record', ack, null, false],
    ['a head without an operation', { ...ack, acknowledgedOperationId: null }, { ...head, operationId: null }, false],
    ['no acknowledgement', null, head, false],
  ])('%s', (_name, given, hubHead, expected) => expect(ackMatchesHead(given, hubHead)).toBe(expected));

  it('reads the payload hash of a head only when the hub names one', () => {
    expect(readSnapshot({ state: 'owned', head: { ...head, payloadHash: 'h4' } })?.head).toEqual({
      ...head,
      payloadHash: 'h4',
    });
    expect(readSnapshot({ state: 'owned', head })?.head).toEqual(head);
  });
});

describe("the customer's synchronisation pass the lease asked for", () => {
  const since = '2026-12-15T01:00:00.000Z';
  const after = '2026-12-15T01:00:01.000Z';
  const ended = { running: false, customerId: 'C-1', startedAt: after, errorCode: null, result: { configured: true } };
  it.each([
    ['no run seen yet', null, false],
    ['still running', { ...ended, running: true, errorCode: 'HUB_UNREACHABLE' }, false],
    ['ended without an error', ended, false],
    ['failed to reach the hub', { ...ended, errorCode: 'HUB_UNREACHABLE' }, true],
    ['no hub configured', { ...ended, result: { configured: false } }, true],
    ['a failed run of another customer', { ...ended, customerId: 'C-2', errorCode: 'HUB_UNREACHABLE' }, false],
    [
      'a failed run from before the request',
      { ...ended, startedAt: '2026-12-15T00:59:59.000Z', errorCode: 'X' },
      false,
    ],
  ] as const)('%s: failed %s', (_name, activity, failed) => {
    expect(passFailed(activity, 'C-1', since)).toBe(failed);
  });
});
