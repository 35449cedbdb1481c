import { describe, expect, it } from 'vitest';
import { openClinicDatabase } from '../../../src/data/clinicDb';
import {
  addMonths,
  calculateLink,
  calculationText,
  checkLinkInput,
  loadRetention,
  saveRetentionLink,
  type LinkFacts,
  type RetentionModel,
} from '../../../src/data/customers/retention';

const TODAY = '2026-12-14';
const unverifiedNotice = {
  state: 'unverified' as const,
  label: '',
  appliedDate: null,
  reference: '',
  policyCandidateId: null,
};

function facts(overrides: Partial<LinkFacts> = {}): LinkFacts {
  return {
    episodeIds: [],
    visitIds: ['V1'],
    originalRecordKeys: [],
    accountIds: [],
    passRelation: 'not_applicable',
    careFacts: [{ visitId: 'V1', serviceDate: '2024-01-31', visitDate: '2024-01-30', visitRevision: 1 }],
    passFacts: [],
    noticeEvidence: unverifiedNotice,
    ...overrides,
  };
}

function model(overrides: Partial<RetentionModel> = {}): RetentionModel {
  return {
    episodes: [{ id: 'E1', status: 'active' }],
    visits: [
      { id: 'V1', date: '2024-01-30' },
      { id: 'V2', date: '2024-02-29', episodeId: 'E1' },
    ],
    careRecords: [
      { id: 'R1', visitId: 'V1', status: 'complete' },
      { id: 'R2', visitId: 'V2', status: 'complete' },
    ],
    accounts: [],
    ledgerEntries: [],
    originals: new Map(),
    ...overrides,
  };
}

const closedPass = (date: string, basis: 'confirmed_date' | 'valid_until', validUntil: string | null) => ({
  accountId: 'P1',
  state: 'closed' as const,
  date,
  dateBasis: basis,
  validUntil,
  accountStatus: 'active',
  accountRevision: 1,
});

describe('retention end dates', () => {
  it.each([
    ['2024-01-31', 36, '2027-01-31'],
    ['2024-02-29', 36, '2027-02-28'],
    ['2023-03-31', 36, '2026-03-31'],
    ['2024-03-31', 1, '2024-04-30'],
    ['2023-12-15', 1, '2024-01-15'],
  ])('%s + %i months is %s', (from, months, to) => {
    expect(addMonths(from, months)).toBe(to);
  });

  const pass = (validUntil: string | null) => ({ id: 'P1', type: 'pass', validUntil, status: 'active' });
  it.each<[string, LinkFacts, RetentionModel, string, string[], string | null, string]>([
    ['one completed visit, no related pass', facts(), model(), 'dated', [], '2027-01-31', '2027-01-31까지 · 3년'],
    [
      'an anchor of 29 February ends on 28 February',
      facts({ careFacts: [{ visitId: 'V1', serviceDate: '2024-02-29', visitDate: '2024-01-30', visitRevision: 1 }] }),
      model(),
      'dated',
      [],
      '2027-02-28',
      '2027-02-28까지 · 3년',
    ],
    [
      'the pass relation unverified',
      facts({ passRelation: 'unverified' }),
      model(),
      'held',
      ['RELATED_PASS_UNVERIFIED'],
      null,
      '확인 필요',
    ],
    [
      'an active care cycle keeps it ongoing whatever the care dates',
      facts({
        visitIds: [],
        careFacts: [{ visitId: 'V2', serviceDate: '2024-02-29', visitDate: '2024-02-29', visitRevision: 1 }],
        episodeIds: ['E1'],
      }),
      model(),
      'ongoing',
      [],
      null,
      '관련 이용 진행 중 · 기산 전',
    ],
    [
      'a pass whose stored end date is still ahead',
      facts({
        passRelation: 'selected',
        accountIds: ['P1'],
        passFacts: [closedPass('2027-06-30', 'valid_until', '2027-06-30')],
      }),
      model({ accounts: [pass('2027-06-30')] }),
      'ongoing',
      [],
      null,
      '관련 이용 진행 중 · 기산 전',
    ],
    [
      'a pass end date passed and later than the care date is the anchor',
      facts({
        passRelation: 'selected',
        accountIds: ['P1'],
        passFacts: [closedPass('2024-05-31', 'valid_until', '2024-05-31')],
      }),
      model({ accounts: [pass('2024-05-31')] }),
      'dated',
      [],
      '2027-05-31',
      '2027-05-31까지 · 3년',
    ],
    [
      'a confirmed pass end whose stored end changed',
      facts({
        passRelation: 'selected',
        accountIds: ['P1'],
        passFacts: [closedPass('2024-05-31', 'confirmed_date', '2024-05-31')],
      }),
      model({ accounts: [pass('2024-08-31')] }),
      'held',
      ['RELATED_PASS_END_CHANGED'],
      null,
      '확인 필요',
    ],
    [
      'a new pass used in a linked visit after saving',
      facts(),
      model({ accounts: [pass(null)], ledgerEntries: [{ id: 'L1', accountId: 'P1', visitId: 'V1' }] }),
      'held',
      ['RELATED_PASS_RELATION_CHANGED'],
      null,
      '확인 필요',
    ],
    [
      'a care date for another visit date',
      facts({ careFacts: [{ visitId: 'V1', serviceDate: '2024-01-31', visitDate: '2024-01-29', visitRevision: 1 }] }),
      model(),
      'held',
      ['SERVICE_DATE_UNVERIFIED'],
      null,
      '확인 필요',
    ],
    [
      'a linked visit without a completed care',
      facts(),
      model({ careRecords: [] }),
      'held',
      ['SERVICE_FACT_UNVERIFIED'],
      null,
      '확인 필요',
    ],
    [
      'a linked visit that is gone',
      facts({ visitIds: ['V9'], careFacts: [] }),
      model(),
      'held',
      ['RELATED_VISIT_MISSING', 'SERVICE_FACT_UNVERIFIED'],
      null,
      '확인 필요',
    ],
    [
      'a linked original that is gone',
      facts({ originalRecordKeys: ['["intakes","I9"]'] }),
      model(),
      'held',
      ['ORIGINAL_MISSING'],
      null,
      '확인 필요',
    ],
  ])('%s', (_name, link, source, state, reasons, endsAt, text) => {
    const calculation = calculateLink(link, source, TODAY);
    expect([calculation.state, calculation.reasons, calculation.endsAt]).toEqual([state, reasons, endsAt]);
    expect(calculationText(calculation)).toBe(text);
  });

  it('an end date before today reads as past', () => {
    const calculation = calculateLink(facts(), model(), '2027-02-01');
    expect(calculationText(calculation)).toBe('계산된 보관기간 지남');
  });
});

describe('retention link input', () => {
  it.each<[string, Partial<LinkFacts> & Record<string, unknown>, string]>([
    ['nothing linked', { visitIds: [], careFacts: [] }, 'CUSTOMER_RETENTION_SELECTION_REQUIRED'],
    [
      'a future care date',
      { careFacts: [{ visitId: 'V1', serviceDate: '2026-12-15', visitDate: '', visitRevision: 1 }] },
      'CUSTOMER_RETENTION_SERVICE_FACT_INVALID',
    ],
    ['passes linked without the relation', { accountIds: ['P1'] }, 'CUSTOMER_RETENTION_PASS_FACT_INVALID'],
    [
      'a closed pass without a date',
      { passRelation: 'selected', accountIds: ['P1'], passFacts: [{ ...closedPass('', 'confirmed_date', null) }] },
      'CUSTOMER_RETENTION_PASS_FACT_INVALID',
    ],
    [
      'the current paper notice',
      {
        noticeEvidence: {
          state: 'recorded',
          label: '매장 안내 2026-10-07.1',
          appliedDate: '2026-11-01',
          reference: '',
          policyCandidateId: null,
        },
      },
      'CUSTOMER_RETENTION_NOTICE_HQ_EXCLUDED',
    ],
    [
      'a notice applied in the future',
      {
        noticeEvidence: {
          state: 'recorded',
          label: '매장 안내 1판',
          appliedDate: '2027-01-01',
          reference: '',
          policyCandidateId: null,
        },
      },
      'CUSTOMER_RETENTION_NOTICE_FACT_INVALID',
    ],
  ])('%s is refused', (_name, overrides, code) => {
    expect(() => checkLinkInput({ ...facts(), ...overrides }, TODAY)).toThrow(expect.objectContaining({ code }));
  });
});

describe('retention links saved', () => {
  it('a save is calculated, stored, answered again for its intent and refused on a stale fingerprint', async () => {
    const db = await openClinicDatabase(`qv-retention-${Date.now()}`, { announce: () => undefined });
    const base = { customerId: 'C1', storeId: 'S1', revision: 1 };
    await db.run(['customers', 'visits', 'careRecords'], 'readwrite', async (tx) => {
      await tx.objectStore('customers').put({ id: 'C1', storeId: 'S1', name: '정다온', revision: 1 });
      await tx.objectStore('visits').put({ ...base, id: 'V1', date: '2024-01-30' });
      await tx.objectStore('careRecords').put({ ...base, id: 'R1', visitId: 'V1', status: 'complete' });
    });
    const director = { id: 'D1', role: 'director', storeId: 'S1', authenticated: true };
    const now = new Date('2026-12-14T03:00:00Z');
    const view = await loadRetention(db, 'C1', director, now);
    const input = { ...facts(), customerId: 'C1', intentId: 'intent-1', modelFingerprint: view.modelFingerprint };
    expect(await saveRetentionLink(db, input, director, now)).toMatchObject({ revision: 1, duplicate: false });
    expect(await saveRetentionLink(db, input, director, now)).toMatchObject({ revision: 1, duplicate: true });
    const [link] = (await loadRetention(db, 'C1', director, now)).links;
    expect([link.calculation.state, link.calculation.endsAt]).toEqual(['dated', '2027-01-31']);
    await expect(
      saveRetentionLink(db, { ...input, intentId: 'intent-2', modelFingerprint: 'sha256:old' }, director, now),
    ).rejects.toMatchObject({ code: 'CUSTOMER_RETENTION_SOURCE_CHANGED' });
    await expect(
      saveRetentionLink(db, { ...input, intentId: 'intent-3', linkId: link.id, expectedRevision: 2 }, director, now),
    ).rejects.toMatchObject({ code: 'CUSTOMER_RETENTION_REVISION_CONFLICT' });
    const corrected = await saveRetentionLink(
      db,
      { ...input, intentId: 'intent-4', linkId: link.id, expectedRevision: 1, passRelation: 'unverified' },
      director,
      now,
    );
    expect(corrected.revision).toBe(2);
    const [after] = (await loadRetention(db, 'C1', director, now)).links;
    expect([after.calculation.state, after.history.length]).toEqual(['held', 1]);
  });
});
