import { describe, expect, it } from 'vitest';
import { failure } from './outcomes';
import { openClinicDatabase, type ClinicDatabase } from '../../../src/data/clinicDb';
import { CLINIC_STORE_NAMES } from '../../../src/data/clinicSchema';
import {
  consumeBenefit,
  correctEntry,
  postAdjustment,
  registerAccount,
  reverseEntry,
} from '../../../src/data/benefits/ledger';
import { saveBenefitPolicy } from '../../../src/data/benefits/policy';
import { USAGE_POLICY, type BenefitContext } from '../../../src/data/benefits/model';
import { usageCounts } from '../../../src/data/benefits/usage';
import { buildStatement, customerStatement, rowActions } from '../../../src/data/benefits/statement';

const therapist = { id: 'STAFF-T', role: 'therapist', storeId: 'STORE-1', authenticated: true };
const director = { id: 'STAFF-D', role: 'director', storeId: 'STORE-1', authenticated: true };
const at = (iso: string): BenefitContext => ({ actor: director, deviceId: 'DEV-1', now: new Date(iso) });
const ctx = at('2026-12-14T03:00:00Z');
const asTherapist: BenefitContext = { ...ctx, actor: therapist };
let counter = 0;

/** Every store's records, in key order: equal dumps mean nothing was written. */
async function dump(db: ClinicDatabase): Promise<string> {
  return db.run([...CLINIC_STORE_NAMES], 'readonly', async (tx) => {
    const out: Record<string, unknown[]> = {};
    for (const name of CLINIC_STORE_NAMES) out[name] = await tx.objectStore(name).getAll();
    return JSON.stringify(out);
  });
}

async function shop(): Promise<ClinicDatabase> {
  const db = await openClinicDatabase(`qv-benefits-${Date.now()}-${counter++}`, { announce: () => undefined });
  await db.run(['customers', 'visits', 'programs'], 'readwrite', async (tx) => {
    await tx.objectStore('customers').put({ id: 'C1', storeId: 'STORE-1', name: '정다온', revision: 1 });
    await tx.objectStore('customers').put({ id: 'C2', storeId: 'STORE-1', name: '한서윤', revision: 1 });
    await tx.objectStore('customers').put({ id: 'C9', storeId: 'STORE-9', name: '다른매장', revision: 1 });
    await tx.objectStore('visits').put({ id: 'V1', storeId: 'STORE-1', customerId: 'C1', date: '2026-12-14' });
    await tx.objectStore('visits').put({ id: 'V2', storeId: 'STORE-1', customerId: 'C2', date: '2026-12-14' });
    await tx.objectStore('programs').put({ id: 'P1', storeId: 'STORE-1', name: '림프 순환', category: '바디' });
    await tx.objectStore('programs').put({ id: 'P2', storeId: 'STORE-1', name: '두피 케어' });
  });
  return db;
}

let intents = 0;
const next = (prefix: string) => `${prefix}-${intents++}`;

async function register(db: ClinicDatabase, fields: Record<string, unknown> = {}, context = ctx) {
  const result = await registerAccount(
    db,
    {
      customerId: 'C1',
      intentId: next('register-benefit'),
      type: 'pass',
      name: '림프 10회권',
      initialValue: 10,
      programIds: ['P1'],
      reasonCode: 'registration',
      ...fields,
    } as never,
    context,
  );
  return result.accounts[0] as { id: string; revision: number; currentValue: number };
}

async function consume(
  db: ClinicDatabase,
  account: { id: string; revision: number },
  fields: Record<string, unknown> = {},
  context = ctx,
) {
  return consumeBenefit(
    db,
    {
      customerId: 'C1',
      visitId: 'V1',
      programId: 'P1',
      intentId: next('consume-benefit'),
      sources: [{ accountId: account.id, quantity: 1, expectedRevision: account.revision }],
      reasonCode: 'visit-use',
      usagePolicy: USAGE_POLICY,
      ...fields,
    } as never,
    context,
  );
}

describe('benefit accounts', () => {
  it('registers once per intent and refuses the intent reused with other content', async () => {
    const db = await shop();
    const request = {
      customerId: 'C1',
      intentId: 'register-benefit-A',
      type: 'pass',
      name: '10회권',
      initialValue: 10,
    };
    const first = await registerAccount(db, request, ctx);
    expect(first.idempotent).toBe(false);
    expect(first.accounts[0]).toMatchObject({
      id: 'BENEFIT-register-benefit-A',
      currentValue: 10,
      unit: 'session',
      revision: 1,
    });
    expect(first.entries[0]).toMatchObject({
      id: 'BENEFIT-ENTRY-register-benefit-A-BENEFIT-register-benefit-A-register',
      action: 'register',
      balanceBefore: 0,
      balanceAfter: 10,
      immutable: true,
    });
    const before = await dump(db);
    const again = await registerAccount(db, { ...request }, ctx);
    expect(again.idempotent).toBe(true);
    expect(await dump(db)).toBe(before);
    const conflict = await failure(() => registerAccount(db, { ...request, name: '다른 이름' }, ctx));
    expect(conflict.code).toBe('IDEMPOTENCY_CONFLICT');
    expect(await dump(db)).toBe(before);
    const transactions = await db.readAll('benefitTransactions');
    expect(transactions).toHaveLength(1);
    expect(transactions[0]).toMatchObject({ type: 'register', kind: 'benefit-transaction', immutable: true });
    const outbox = await db.readAll<{ storeName: string }>('syncOutbox');
    expect(outbox.map((item) => item.storeName).sort()).toEqual(['benefitAccounts', 'benefitLedgerEntries']);
  });

  it('consumes a session, restores it, and the statement lists only the standing use', async () => {
    const db = await shop();
    const pass = await register(db);
    const used = await consume(db, pass);
    expect(used.accounts[0]).toMatchObject({ currentValue: 9, revision: 2 });
    expect(used.entries[0]).toMatchObject({
      action: 'consume',
      delta: -1,
      usageDelta: 1,
      visitId: 'V1',
      categorySnapshot: '바디',
      programNameSnapshot: '림프 순환',
    });
    const restored = await reverseEntry(
      db,
      {
        customerId: 'C1',
        originalEntryId: String(used.entries[0].id),
        intentId: next('restore-benefit-entry'),
        expectedRevision: 2,
        action: 'restore',
        usagePolicy: USAGE_POLICY,
      },
      ctx,
    );
    expect(restored.accounts[0]).toMatchObject({ currentValue: 10, revision: 3 });
    expect(restored.entries[0]).toMatchObject({
      action: 'restore',
      delta: 1,
      usageDelta: -1,
      reasonCode: 'usage-correction',
    });
    expect(restored.original?.id).toBe(used.entries[0].id);
    const second = await consume(db, { id: pass.id, revision: 3 });
    const statement = await customerStatement(db, 'C1');
    expect(statement.notice).toBe('매장 내부 이용기록이며 결제 영수증이 아닙니다.');
    expect(statement.uses.map((use) => use.id)).toEqual([second.entries[0].id]);
    expect(statement.accounts[0]).toMatchObject({ currentValue: 9 });
    const entries = await db.readAll<Record<string, unknown>>('benefitLedgerEntries');
    expect(rowActions(used.entries[0], entries)).toEqual([]);
    expect(rowActions(second.entries[0], entries)).toEqual(['restore', 'correct']);
  });

  it('lets a use overdraw under the usage policy; an adjustment needs the signed-in manager', async () => {
    const db = await shop();
    const pass = await register(db, { initialValue: 1 });
    const used = await consume(db, pass, { sources: [{ accountId: pass.id, quantity: 2, expectedRevision: 1 }] });
    expect(used.accounts[0].currentValue).toBe(-1);

    const other = await register(db, { initialValue: 1 });
    const adjust = (fields: Record<string, unknown>, context: BenefitContext) =>
      postAdjustment(
        db,
        {
          customerId: 'C1',
          accountId: other.id,
          intentId: next('adjust-benefit'),
          expectedRevision: 1,
          action: 'adjust',
          delta: -2,
          reasonCode: 'wrong-amount',
          ...fields,
        } as never,
        context,
      );
    const before = await dump(db);
    expect((await failure(() => adjust({}, ctx))).code).toBe('INSUFFICIENT_BENEFIT');
    expect((await failure(() => adjust({ allowNegative: true }, ctx))).code).toBe('NEGATIVE_APPROVAL_REQUIRED');
    const named = await failure(() =>
      adjust({ allowNegative: true, negativeApproval: { approver: director, reason: '원장 확인' } }, asTherapist),
    );
    expect(named).toMatchObject({ code: 'FORBIDDEN', message: '이 작업은 원장·실장 권한이 필요합니다.' });
    expect(await failure(() => adjust({ allowNegative: true, negativeApproval: { reason: ' ' } }, ctx))).toMatchObject({
      message: '음수 승인 사유가 필요합니다.',
    });
    expect(await dump(db)).toBe(before);
    const approved = await adjust(
      { allowNegative: true, negativeApproval: { approverId: 'SOMEONE-ELSE', reason: '원장 확인' } },
      ctx,
    );
    expect(approved.entries[0].approval).toEqual({
      approverId: 'STAFF-D',
      approverRole: 'director',
      approverAuthenticated: true,
      authorizationSource: null,
      reason: '원장 확인',
    });
    expect(approved.accounts[0].currentValue).toBe(-1);
  });

  it('counts a restored use in the month of the use it answers', async () => {
    const db = await shop();
    const membership = await register(db, {
      type: 'membership',
      name: '월 4회 정액제',
      initialValue: 20,
      validFrom: '2026-11-01',
      validUntil: '2027-03-31',
      monthlyLimit: 4,
    });
    let revision = 1;
    const uses = [];
    for (const day of ['01', '02', '03', '04']) {
      const used = await consume(
        db,
        { id: membership.id, revision },
        { occurredAt: `2026-11-${day}T05:00:00.000Z`, usagePolicy: undefined },
        at(`2026-11-${day}T05:00:00Z`),
      );
      uses.push(used.entries[0]);
      revision += 1;
    }
    const over = await failure(() =>
      consume(
        db,
        { id: membership.id, revision },
        { occurredAt: '2026-11-20T05:00:00.000Z', usagePolicy: undefined },
        at('2026-11-20T05:00:00Z'),
      ),
    );
    expect(over).toMatchObject({ code: 'LIMIT_EXCEEDED', message: '월 이용 한도를 초과합니다.' });
    const warned = await consume(
      db,
      { id: membership.id, revision },
      { occurredAt: '2026-11-20T05:00:00.000Z' },
      at('2026-11-20T05:00:00Z'),
    );
    revision += 1;
    expect(warned.accounts[0].currentValue).toBe(15);
    await reverseEntry(
      db,
      {
        customerId: 'C1',
        originalEntryId: String(uses[0].id),
        intentId: next('restore'),
        expectedRevision: revision,
        action: 'restore',
        usagePolicy: USAGE_POLICY,
      },
      at('2026-12-02T05:00:00Z'),
    );
    const entries = await db.readAll<Record<string, unknown>>('benefitLedgerEntries');
    expect(usageCounts(entries, '2026-11-30')).toEqual({ monthly: 4, period: 4 });
    expect(usageCounts(entries, '2026-12-02')).toEqual({ monthly: 0, period: 4 });
  });

  it('corrects a grant of +10 to +6 with a cancel and a correct, and only once', async () => {
    const db = await shop();
    const balance = await register(db, { type: 'balance', name: '', initialValue: 0, programIds: [] });
    expect((balance as unknown as { name: string }).name).toBe('내부 이용잔액');
    const grant = await postAdjustment(
      db,
      {
        customerId: 'C1',
        accountId: balance.id,
        intentId: next('adjust'),
        expectedRevision: 1,
        action: 'grant',
        delta: 10,
      },
      ctx,
    );
    const corrected = await correctEntry(
      db,
      {
        customerId: 'C1',
        originalEntryId: String(grant.entries[0].id),
        intentId: next('correct'),
        expectedRevision: 2,
        replacementDelta: 6,
        reasonCode: 'wrong-amount',
      },
      ctx,
    );
    expect(corrected.entries.map((entry) => [entry.action, entry.balanceBefore, entry.balanceAfter])).toEqual([
      ['cancel', 10, 0],
      ['correct', 0, 6],
    ]);
    expect(String(corrected.entries[0].id)).toMatch(/-correction-reverse$/);
    expect(corrected.accounts[0]).toMatchObject({ currentValue: 6, revision: 3 });
    const again = await failure(() =>
      correctEntry(
        db,
        {
          customerId: 'C1',
          originalEntryId: String(grant.entries[0].id),
          intentId: next('correct'),
          expectedRevision: 3,
          replacementDelta: 5,
          reasonCode: 'wrong-amount',
        },
        ctx,
      ),
    );
    expect(again.code).toBe('ALREADY_REVERSED');
    const restoreGrant = await failure(() =>
      reverseEntry(
        db,
        {
          customerId: 'C1',
          originalEntryId: String(corrected.entries[1].id),
          intentId: next('r'),
          expectedRevision: 3,
          action: 'restore',
          reasonCode: 'other',
          reasonNote: '메모',
        },
        ctx,
      ),
    );
    expect(restoreGrant.message).toBe('차감 이벤트만 복원할 수 있습니다.');
  });

  it('writes a use over two sources completely or not at all', async () => {
    const db = await shop();
    const balance = await register(db, { type: 'balance', name: '잔액', initialValue: 100_000, programIds: [] });
    const pass = await register(db, { initialValue: 3 });
    const expired = await register(db, {
      type: 'balance',
      name: '지난 잔액',
      initialValue: 50_000,
      programIds: [],
      validUntil: '2026-12-01',
    });
    const sources = (second: { id: string; revision: number }) => [
      { accountId: balance.id, quantity: 30_000, expectedRevision: 1, appliedValue: 30_000 },
      { accountId: second.id, quantity: 1, expectedRevision: second.revision, appliedValue: 20_000 },
    ];
    const before = await dump(db);
    for (const fields of [
      { sources: sources(expired) },
      { sources: sources({ id: pass.id, revision: 9 }) },
      { sources: sources(pass), expectedTotalValue: 49_999 },
      { sources: sources(pass), programId: 'P2' },
    ]) {
      await failure(() => consume(db, pass, { expectedTotalValue: 50_000, ...fields }));
      expect(await dump(db)).toBe(before);
    }
    const both = await consume(db, pass, { sources: sources(pass), expectedTotalValue: 50_000 });
    expect(both.entries.map((entry) => [entry.accountId, entry.balanceAfter, entry.appliedValue])).toEqual([
      [balance.id, 70_000, 30_000],
      [pass.id, 2, 20_000],
    ]);
    expect((await db.readAll('benefitTransactions')).length).toBe(4);
  });

  it.each([
    ['no actor', { context: { actor: null } }, 'FORBIDDEN', '이 작업을 수행할 권한이 없습니다.'],
    ['a missing intent', { request: { intentId: ' ' } }, 'INVALID_INPUT', 'intentId 값이 필요합니다.'],
    ['an unknown customer', { request: { customerId: 'C404' } }, 'NOT_FOUND', '고객을(를) 찾을 수 없습니다.'],
    [
      "another shop's customer",
      { request: { customerId: 'C9' } },
      'CUSTOMER_OWNERSHIP_MISMATCH',
      '고객의 고객 소유권이 일치하지 않습니다.',
    ],
    [
      'a visit of another customer',
      { request: { visitId: 'V2' } },
      'CUSTOMER_OWNERSHIP_MISMATCH',
      '방문의 고객 소유권이 일치하지 않습니다.',
    ],
    ['no sources', { request: { sources: [] } }, 'INVALID_INPUT', '차감할 혜택 출처를 선택해야 합니다.'],
    [
      'a source twice',
      { request: { sources: 'twice' } },
      'INVALID_INPUT',
      '같은 혜택 계정을 복합차감에 중복 사용할 수 없습니다.',
    ],
    ['no revision', { request: { sources: 'norev' } }, 'INVALID_INPUT', '최신 버전 확인값이 필요합니다.'],
    [
      'a stale revision',
      { request: { sources: 'stale' } },
      'STALE_REVISION',
      '혜택 잔여량이 다른 기기에서 변경되었습니다.',
    ],
    ['a zero quantity', { request: { sources: 'zero' } }, 'INVALID_INPUT', '차감량은 0보다 커야 합니다.'],
    [
      'an uncovered program',
      { request: { programId: 'P2' } },
      'PROGRAM_NOT_INCLUDED',
      '이 프로그램에 사용할 수 없는 혜택입니다.',
    ],
    [
      'a use after the end',
      { request: { occurredAt: '2027-02-01T01:00:00.000Z' } },
      'BENEFIT_EXPIRED',
      '혜택 사용 가능 기간이 아닙니다.',
    ],
    [
      'a use before the start',
      { request: { occurredAt: '2026-11-30T01:00:00.000Z' } },
      'BENEFIT_EXPIRED',
      '혜택 사용 가능 기간이 아닙니다.',
    ],
    [
      'a period limit without the policy',
      { request: { usagePolicy: null, sources: 'many' } },
      'LIMIT_EXCEEDED',
      '기간 이용 한도를 초과합니다.',
    ],
    ['an inactive account', { inactive: true }, 'BENEFIT_INACTIVE', '사용 중인 혜택이 아닙니다.'],
    [
      'a bundle pass by a device sign-in',
      { bundle: true, context: { actor: { ...director, authenticated: false } } },
      'FORBIDDEN',
      '결합상품 혜택은 구매한 매장의 로그인 직원만 처리할 수 있습니다.',
    ],
    [
      'mixed use switched off',
      { mixedOff: true, request: { sources: 'mixed' } },
      'MIXED_DEDUCTION_DISABLED',
      '현재 설정에서는 복합차감을 사용할 수 없습니다.',
    ],
  ])('consume refuses %s and writes nothing', async (_name, setup, code, message) => {
    const db = await shop();
    const pass = await register(db, {
      validFrom: '2026-12-01',
      validUntil: '2027-01-31',
      periodLimit: 3,
      initialValue: 10,
    });
    const other = await register(db, { type: 'balance', name: '잔액', initialValue: 10, programIds: [] });
    const s = setup as {
      request?: Record<string, unknown>;
      context?: Partial<BenefitContext>;
      inactive?: boolean;
      bundle?: boolean;
      mixedOff?: boolean;
    };
    if (s.inactive || s.bundle) {
      await db.run('benefitAccounts', 'readwrite', async (tx) => {
        const stored = await tx.objectStore('benefitAccounts').get(pass.id);
        await tx
          .objectStore('benefitAccounts')
          .put({ ...stored, ...(s.inactive ? { status: 'paused' } : { bundlePurchaseId: 'BUNDLE-1' }) });
      });
    }
    if (s.mixedOff) {
      await saveBenefitPolicy(db, { longAbsenceDays: 90, mixedDeductionEnabled: false }, ctx);
    }
    const shapes: Record<string, unknown> = {
      twice: [
        { accountId: pass.id, quantity: 1, expectedRevision: 1 },
        { accountId: pass.id, quantity: 1, expectedRevision: 1 },
      ],
      norev: [{ accountId: pass.id, quantity: 1 }],
      stale: [{ accountId: pass.id, quantity: 1, expectedRevision: 2 }],
      zero: [{ accountId: pass.id, quantity: 0, expectedRevision: 1 }],
      many: [{ accountId: pass.id, quantity: 4, expectedRevision: 1 }],
      mixed: [
        { accountId: pass.id, quantity: 1, expectedRevision: 1, appliedValue: 5 },
        { accountId: other.id, quantity: 5, expectedRevision: 1, appliedValue: 5 },
      ],
    };
    const request: Record<string, unknown> = { occurredAt: '2026-12-14T01:00:00.000Z', ...s.request };
    if (typeof request.sources === 'string') request.sources = shapes[request.sources];
    if (s.request?.sources === 'mixed') request.expectedTotalValue = 10;
    const before = await dump(db);
    const error = await failure(() => consume(db, pass, request, { ...ctx, ...s.context } as BenefitContext));
    expect(error).toMatchObject({ code, message });
    expect(await dump(db)).toBe(before);
  });

  it.each([
    ['an unknown type', 'register', { type: 'coupon' }, 'INVALID_INPUT', '지원하지 않는 내부 혜택 유형입니다.'],
    [
      'a negative initial value',
      'register',
      { initialValue: -1 },
      'INVALID_INPUT',
      'initialValue 값이 올바르지 않습니다.',
    ],
    ['a fractional limit', 'register', { monthlyLimit: 1.5 }, 'INVALID_INPUT', 'monthlyLimit 값이 올바르지 않습니다.'],
    [
      'a date that is no day',
      'register',
      { validFrom: '2026-02-30' },
      'INVALID_INPUT',
      '혜택 유효기간 날짜가 올바르지 않습니다.',
    ],
    [
      'a start after the end',
      'register',
      { validFrom: '2026-12-31', validUntil: '2026-12-01' },
      'INVALID_INPUT',
      '혜택 시작일은 종료일보다 늦을 수 없습니다.',
    ],
    [
      'an unknown action',
      'adjust',
      { action: 'consume' },
      'INVALID_INPUT',
      '지급 또는 조정 동작만 사용할 수 있습니다.',
    ],
    ['a negative grant', 'adjust', { action: 'grant', delta: -1 }, 'INVALID_INPUT', '혜택 변동량이 올바르지 않습니다.'],
    ['a zero delta', 'adjust', { delta: 0 }, 'INVALID_INPUT', '혜택 변동량이 올바르지 않습니다.'],
    ['an adjustment without reason', 'adjust', { reasonCode: '' }, 'INVALID_INPUT', '조정 사유를 선택해야 합니다.'],
    ['"other" without a note', 'adjust', { reasonCode: 'other' }, 'INVALID_INPUT', '기타 사유의 메모가 필요합니다.'],
    [
      'an adjustment without revision',
      'adjust',
      { expectedRevision: undefined },
      'INVALID_INPUT',
      '최신 버전 확인값이 필요합니다.',
    ],
    [
      'an adjustment on a stale revision',
      'adjust',
      { expectedRevision: 5 },
      'STALE_REVISION',
      '혜택 잔여량이 다른 기기에서 변경되었습니다.',
    ],
    [
      'an account of another customer',
      'adjust',
      { customerId: 'C2' },
      'CUSTOMER_OWNERSHIP_MISMATCH',
      '혜택 계정의 고객 소유권이 일치하지 않습니다.',
    ],
    [
      'an unknown reversal action',
      'reverse',
      { action: 'undo' },
      'INVALID_INPUT',
      '취소 또는 복원 동작만 사용할 수 있습니다.',
    ],
    [
      'a cancel without reason',
      'reverse',
      { action: 'cancel', usagePolicy: null },
      'INVALID_INPUT',
      '취소 사유를 선택해야 합니다.',
    ],
    [
      'an unknown entry',
      'reverse',
      { originalEntryId: 'BENEFIT-ENTRY-none' },
      'NOT_FOUND',
      '원장 이벤트을(를) 찾을 수 없습니다.',
    ],
    [
      'a reversal on a stale revision',
      'reverse',
      { expectedRevision: 1 },
      'STALE_REVISION',
      '혜택 잔여량이 다른 기기에서 변경되었습니다.',
    ],
    ['an entry already answered', 'reverse-twice', {}, 'ALREADY_REVERSED', '이미 취소·복원·정정된 원장 이벤트입니다.'],
    [
      'a zero replacement',
      'correct',
      { replacementDelta: 0 },
      'INVALID_INPUT',
      '정정할 변동량은 0이 아닌 숫자여야 합니다.',
    ],
    [
      'a negative replacement usage',
      'correct',
      { replacementUsageDelta: -1 },
      'INVALID_INPUT',
      '정정 이용량은 0 이상의 숫자여야 합니다.',
    ],
    [
      'a correction on a stale revision',
      'correct',
      { expectedRevision: 1 },
      'STALE_REVISION',
      '혜택 잔여량이 다른 기기에서 변경되었습니다.',
    ],
    [
      'a correction over the balance',
      'correct',
      { replacementDelta: -20, usagePolicy: null, reasonCode: 'wrong-amount', replacementUsageDelta: 0 },
      'INSUFFICIENT_BENEFIT',
      '혜택 잔여량이 부족합니다.',
    ],
    [
      'a reused intent with other content',
      'reuse',
      {},
      'IDEMPOTENCY_CONFLICT',
      '같은 저장 의도가 다른 내용으로 재사용되었습니다.',
    ],
  ])('refuses %s and writes nothing', async (_name, operation, fields, code, message) => {
    const db = await shop();
    const pass = await register(db, { initialValue: 10 });
    const used = await consume(db, pass);
    const use = String(used.entries[0].id);
    if (operation === 'reverse-twice') {
      await reverseEntry(
        db,
        {
          customerId: 'C1',
          originalEntryId: use,
          intentId: 'restore-once',
          expectedRevision: 2,
          action: 'restore',
          usagePolicy: USAGE_POLICY,
        },
        ctx,
      );
    }
    const before = await dump(db);
    const f = fields as Record<string, unknown>;
    const attempt = () => {
      switch (operation) {
        case 'register':
          return registerAccount(
            db,
            {
              customerId: 'C1',
              intentId: next('register'),
              type: 'pass',
              name: '이용권',
              initialValue: 3,
              ...f,
            } as never,
            ctx,
          );
        case 'adjust':
          return postAdjustment(
            db,
            {
              customerId: 'C1',
              accountId: pass.id,
              intentId: next('adjust'),
              expectedRevision: 2,
              action: 'adjust',
              delta: -1,
              reasonCode: 'wrong-amount',
              ...f,
            } as never,
            ctx,
          );
        case 'reverse':
          return reverseEntry(
            db,
            {
              customerId: 'C1',
              originalEntryId: use,
              intentId: next('reverse'),
              expectedRevision: 2,
              action: 'restore',
              usagePolicy: USAGE_POLICY,
              ...f,
            } as never,
            ctx,
          );
        case 'reverse-twice':
          return reverseEntry(
            db,
            {
              customerId: 'C1',
              originalEntryId: use,
              intentId: next('reverse'),
              expectedRevision: 3,
              action: 'restore',
              usagePolicy: USAGE_POLICY,
            },
            ctx,
          );
        case 'correct':
          return correctEntry(
            db,
            {
              customerId: 'C1',
              originalEntryId: use,
              intentId: next('correct'),
              expectedRevision: 2,
              replacementDelta: -2,
              usagePolicy: USAGE_POLICY,
              ...f,
            } as never,
            ctx,
          );
        default:
          return consume(db, pass, {
            intentId: String(used.entries[0].intentId),
            visitId: 'V1',
            reasonNote: '다른 내용',
          });
      }
    };
    expect(await failure(attempt)).toMatchObject({ code, message });
    expect(await dump(db)).toBe(before);
  });

  it.each([
    ['a therapist', { actor: therapist }, 'FORBIDDEN', '이 작업은 원장·실장 권한이 필요합니다.'],
    [
      'an offline grant',
      { actor: { ...director, authorizationSource: 'offline-grant' } },
      'ONLINE_AUTH_REQUIRED',
      '장기 미방문·혜택 정책은 PC 중앙 로그인에서만 변경할 수 있습니다.',
    ],
    ['zero days', { request: { longAbsenceDays: 0 } }, 'INVALID_INPUT', '장기 미방문 기준은 양의 정수여야 합니다.'],
    [
      'a text flag',
      { request: { mixedDeductionEnabled: 'no' } },
      'INVALID_INPUT',
      '복합차감 설정은 참/거짓 값이어야 합니다.',
    ],
  ])('the benefit policy refuses %s', async (_name, setup, code, message) => {
    const db = await shop();
    const s = setup as { actor?: unknown; request?: Record<string, unknown> };
    const before = await dump(db);
    const error = await failure(() =>
      saveBenefitPolicy(db, { longAbsenceDays: 60, mixedDeductionEnabled: true, ...s.request } as never, {
        ...ctx,
        actor: (s.actor ?? director) as never,
      }),
    );
    expect(error).toMatchObject({ code, message });
    expect(await dump(db)).toBe(before);
  });

  it('keeps a remaining value below zero visible in the statement', () => {
    const statement = buildStatement(
      [{ id: 'A', type: 'pass', name: '이용권', unit: 'session', currentValue: -1 }],
      [
        {
          id: 'E',
          action: 'consume',
          delta: -2,
          occurredAt: '2026-12-14T01:00:00Z',
          benefitType: 'pass',
          unit: 'session',
          programId: 'PX',
        },
      ],
    );
    expect(statement.uses).toEqual([
      { id: 'E', date: '2026-12-14', type: 'pass', unit: 'session', quantity: 2, programName: '관리 프로그램' },
    ]);
    expect(statement.accounts[0].currentValue).toBe(-1);
  });
});
