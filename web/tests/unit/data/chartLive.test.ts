import { describe, expect, it } from 'vitest';
import type { WorkspaceRecord } from '../../../src/data/chart/document';
import {
  checkLiveAnswer,
  liveFailure,
  liveIdentity,
  liveRequest,
  type LiveRequest,
} from '../../../src/data/chart/live';
import { hubStatusView } from '../../../src/data/hubStatus';

const SESSION = '1b4e28ba-2fa1-41d2-883f-0016d3cca427';
const record = (i: number, text = '메모'): WorkspaceRecord => {
  const content = { blocks: [{ id: 'b1', text, bold: false, color: 'ink' as const, size: 16 }], drawings: {} };
  return {
    id: `CHART-DOC-00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    visitId: null,
    date: '2026-09-24',
    at: '2026-09-24T01:00:00.000Z',
    origin: 'pc',
    author: '관리사',
    saved: null,
    legacy: false,
    history: [],
    draft: { content, baseline: content, baseRevision: 0, undo: [], redo: [], undoGroup: null, pendingDrawingText: '' },
  };
};
const codeOf = (work: () => unknown) => {
  try {
    work();
    return 'sent';
  } catch (error) {
    return (error as { code: string }).code;
  }
};

describe('live requests', () => {
  it.each([
    ['32 records', Array.from({ length: 32 }, (_, i) => record(i)), 'sent'],
    ['33 records', Array.from({ length: 33 }, (_, i) => record(i)), 'INVALID_CHART_LIVE_REQUEST'],
    [
      'two records with 250,000 bytes of text',
      [record(1, 'a'.repeat(190_000)), record(2, '가'.repeat(20_000))],
      'INVALID_CHART_LIVE_REQUEST',
    ],
    ['a record with a legacy id', [{ ...record(1), id: 'CHART-V1' }], 'INVALID_CHART_LIVE_REQUEST'],
    ['no records', [], 'sent'],
  ])('%s', (_name, records, outcome) => {
    expect(codeOf(() => liveRequest('C1', SESSION, 1, records, new Set()))).toBe(outcome);
  });

  it('leaves out the records the hub reported restricted', () => {
    const request = liveRequest('C1', SESSION, 3, [record(1), record(2)], new Set([record(1).id]));
    expect(request.records.map((r) => r.recordId)).toEqual([record(2).id]);
    expect(Object.keys(request).sort()).toEqual(['customerId', 'records', 'sequence', 'sessionId', 'version']);
    expect(Object.keys(request.records[0]).sort()).toEqual(['at', 'baseRevision', 'blocks', 'date', 'recordId']);
  });
});

describe('live identity and answers', () => {
  const view = (members: Record<string, unknown>) =>
    hubStatusView(
      {
        realmId: 'demo-1',
        storeId: 'STORE-A',
        deviceId: 'D',
        actorId: 'S',
        authMode: 'online',
        attributionAuthGrantId: 'grant',
        networkConnected: true,
        benefitSessionGeneration: 2,
        ...members,
      },
      true,
      true,
    );

  it.each([
    ['a signed-in session', {}, 'S', 'sent'],
    ['another actor', {}, 'X', 'CHART_LIVE_OFFLINE'],
    ['no network', { networkConnected: false }, 'S', 'CHART_LIVE_OFFLINE'],
    ['no benefit generation', { benefitSessionGeneration: null }, 'S', 'BENEFIT_NATIVE_UPGRADE_REQUIRED'],
  ])('%s', (_name, members, actor, outcome) => expect(codeOf(() => liveIdentity(view(members), actor))).toBe(outcome));

  const expected = {
    realmId: 'demo-1',
    storeId: 'STORE-A',
    deviceId: 'D',
    actorId: 'S',
    authorizationId: 'grant',
    generation: 2,
  };
  const request: LiveRequest = { version: 1, customerId: 'C1', sessionId: SESSION, sequence: 4, records: [] };
  const answer = (members: Record<string, unknown> = {}) => ({
    ok: true,
    version: 1,
    realmId: 'demo-1',
    storeId: 'STORE-A',
    customerId: 'C1',
    sessionId: SESSION,
    sequence: 4,
    serverSeq: 10,
    previews: [],
    syntheticDataOnly: true,
    realCustomerDataAllowed: false,
    ...members,
  });

  it.each([
    ['a valid answer', answer(), 'sent'],
    ['another store', answer({ storeId: 'STORE-B' }), 'INVALID_CHART_LIVE_RESPONSE'],
    ['another sequence', answer({ sequence: 3 }), 'INVALID_CHART_LIVE_RESPONSE'],
    ['real customer data allowed', answer({ realCustomerDataAllowed: true }), 'INVALID_CHART_LIVE_RESPONSE'],
    [
      'a preview of an unknown device',
      answer({
        previews: [
          { previewId: 'p', author: 'a', origin: 'web', date: '2026-09-24', at: 'x', updatedAt: 'x', blocks: [] },
        ],
      }),
      'INVALID_CHART_LIVE_RESPONSE',
    ],
    ['an empty restricted id', answer({ restrictedRecordIds: [''] }), 'INVALID_CHART_LIVE_RESPONSE'],
  ])('%s', (_name, given, outcome) => expect(codeOf(() => checkLiveAnswer(given, expected, request))).toBe(outcome));

  it.each([
    [{ code: 'CHART_LIVE_UNAVAILABLE' }, 'unavailable', 30_000],
    [new Error('Command hub_chart_live_exchange NOT FOUND'), 'unavailable', 30_000],
    [{ code: 'INVALID_CHART_LIVE_REQUEST' }, 'too-large', 3_000],
    [{ code: 'CHART_LIVE_CUSTOMER_NOT_READY' }, 'customer-pending', 3_000],
    [{ code: 'DESKTOP_BRIDGE_UNAVAILABLE' }, 'offline', 3_000],
  ])('a failure %j gives %s', (error, state, retryMs) => expect(liveFailure(error)).toEqual({ state, retryMs }));
});
