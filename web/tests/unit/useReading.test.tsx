// The director's separate reading of restricted records: what this device still stores of each
// target, read-only (a memo's text, a chart's text, drawings and earlier originals, the texts of
// the other health records), nothing of another customer's or of a cleaned record, and nothing
// left once the reading or its dialog is closed.
import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import type { ClinicDatabase } from '../../src/data/clinicDb';
import { previewDataRequest, memoKey } from '../../src/data/customers/dataRequests';
import type { ExchangeDeps } from '../../src/data/customers/dataRequestProcessing';
import { READING_GONE, readRestricted } from '../../src/data/customers/useReading';
import { UseRestrictionSection } from '../../src/pages/customers/UseRestrictionSection';
import { EXPECTED, STORE, context, shop, type Rec } from './data/dataRequestFixture';
import { waitFor } from '../support/waits';

const block = (id: string, text: string) => ({ id, text, bold: false, color: 'ink', size: 16 });
const mark = (id: string) => ({
  id,
  tool: 'point',
  symptom: 'pain',
  label: '통증·압통',
  color: '#e45d65',
  severity: 2,
  text: '',
  points: [{ x: 0.5, y: 0.4 }],
});

/** The fixture's shop with a chart document of the first visit saved twice, and another customer's chart. */
async function shopWithChart(): Promise<ClinicDatabase> {
  const db = await shop();
  const chart = {
    id: 'CHART-DOC-1',
    customerId: 'C1',
    storeId: STORE,
    visitId: 'V1',
    revision: 2,
    updatedAt: '2026-11-01T06:00:00Z',
    payload: {
      memo: '오늘은 목이 덜 뻐근함',
      annotationsByView: { front: [mark('m-1'), mark('m-2')] },
      document: {
        version: 1,
        date: '2026-11-01',
        origin: 'pc',
        authorId: 'STAFF-D',
        authorName: '원장',
        at: '2026-11-01T05:00:00Z',
        blocks: [block('b1', '오늘은 목이 덜 뻐근함')],
        originals: [
          {
            revision: 1,
            at: '2026-11-01T05:00:00Z',
            editorId: 'STAFF-D',
            blocks: [block('b1', '처음 적은 목 통증 기록')],
            annotationsByView: { back: [mark('m-0')] },
          },
        ],
      },
    },
  };
  const other = { ...chart, id: 'CHART-DOC-2', customerId: 'C2', payload: { memo: '다른 고객 차트' } };
  await db.run(['chartSessions', 'intakes'], 'readwrite', async (tx) => {
    await tx.objectStore('chartSessions').put(chart);
    await tx.objectStore('chartSessions').put(other);
    // A record a data request already cleaned keeps only its skeleton.
    await tx
      .objectStore('intakes')
      .put({ id: 'I1', customerId: 'C1', storeId: STORE, visitId: 'V1', revision: 2, dataRequestRedacted: true });
  });
  return db;
}

const target = (storeName: string, recordId: string, kind: string, field: string | null = null, label = '') => ({
  storeName,
  recordId,
  kind,
  field,
  label,
  customerId: 'C1',
});

describe('the separate reading of restricted records', () => {
  it('reads what this device stores of each target, and nothing of another customer or of a cleaned record', async () => {
    const db = await shopWithChart();
    const items = await readRestricted(db, STORE, 'C1', [
      target('customers', 'C1', 'memoField', 'concern', '고객 공통 고민'),
      target('visits', 'V1', 'visit'),
      target('chartSessions', 'CHART-DOC-1', 'chartSession'),
      target('chartSessions', 'CHART-DOC-2', 'chartSession'),
      target('intakes', 'I1', 'intake'),
      target('careRecords', 'R-GONE', 'careRecord'),
    ]);
    expect(items.map((i) => [i.key, i.fields])).toEqual([
      ['customers/C1/concern', [{ label: '고객 공통 고민', text: '어깨 결림' }]],
      ['visits/V1/', [{ label: '상담 특이사항', text: '첫 방문' }]],
      ['chartSessions/CHART-DOC-1/', []],
      ['chartSessions/CHART-DOC-2/', null],
      ['intakes/I1/', null],
      ['careRecords/R-GONE/', null],
    ]);
    const chart = items[2].chart!;
    expect(chart.current.blocks.map((b) => b.text)).toEqual(['오늘은 목이 덜 뻐근함']);
    expect(chart.current.drawings.front.map((m) => m.id)).toEqual(['m-1', 'm-2']);
    expect(chart.originals).toMatchObject([
      { revision: 1, at: '2026-11-01T05:00:00Z', drawings: { back: [{ id: 'm-0' }] } },
    ]);
    expect(chart.originals[0].blocks.map((b) => b.text)).toEqual(['처음 적은 목 통증 기록']);
    expect(items[2].date).toBe('2026-11-01');
  });
});

// What the pages write of each record kind, with the bookkeeping members every record carries.
const stamps = {
  customerId: 'C1',
  storeId: STORE,
  revision: 3,
  createdAt: '2026-11-01T05:00:00.000Z',
  updatedAt: '2026-11-01T06:00:00.000Z',
  deviceId: 'DEV-1',
  deletedAt: null,
  syncState: 'pending',
  requestFingerprint: 'sha256:0f0f',
};
const WRITTEN: Array<[string, string, Record<string, unknown>, Array<[string, string]>]> = [
  [
    'careRecords',
    'careRecord',
    {
      id: 'CARE-V2',
      visitId: 'V2',
      status: 'complete',
      responsibleStaffId: 'STAFF-D',
      therapistId: 'STAFF-D',
      lastEditedByStaffId: 'STAFF-D',
      editFence: { leaseId: 'lease-1', generation: 2 },
      specialNote: 'BP 120/80, L4-5 7/10',
      beforeNote: '',
      responseNote: '시원하다고 함',
      performedCareItems: [
        { programId: 'P1', nameSnapshot: '전신 케어', durationSnapshot: 60, listPriceSnapshot: 80000 },
      ],
      responseLevel: 4,
      responseTags: ['tension_relief', 'other'],
      recommendedProgramIds: ['P1', 'P-GONE'],
      assessmentType: 'initial',
      voiceSummaryRefs: [],
    },
    [
      ['회차 특이사항', 'BP 120/80, L4-5 7/10'],
      ['관리 후 고객 표현', '시원하다고 함'],
      ['진행한 프로그램', '전신 케어'],
      ['고객 반응', '4 편안함 증가'],
      ['반응 태그', '긴장 완화, 기타 반응'],
      ['추천 프로그램', '전신 케어, 현재 프로그램 목록에서 제거됨'],
      ['평가 구분', '최초 평가'],
    ],
  ],
  [
    'visits',
    'visit',
    {
      id: 'V1',
      date: '2026-11-01',
      round: '첫 방문',
      status: 'intake-complete',
      intakeKind: 'first-visit',
      responsibleStaffId: 'STAFF-D',
      concerns: ['neck', 'back'],
      goals: ['pain-relief'],
      memo: 'L4-5 MRI 2025-10, VAS 7',
    },
    [
      ['고민', '목·어깨 · 등·허리'],
      ['목표', '통증·불편 완화'],
      ['상담 특이사항', 'L4-5 MRI 2025-10, VAS 7'],
    ],
  ],
  [
    'intakes',
    'intake',
    {
      id: 'INTAKE-1',
      visitId: 'V1',
      createdByStaffId: 'STAFF-D',
      language: 'ko',
      form: {
        name: '정다온',
        birth: '19900131',
        phone: '01012345678',
        gender: '여성',
        concerns: ['neck'],
        pressure: 3,
        sectionNotes: { basic: '', concern: 'Lt > Rt, 2 weeks', preference: '' },
        consultationSnapshot: {
          schemaVersion: 1,
          questions: [
            { id: '3', field: 'concerns', label: '고민 부위', answer: ['neck'], answerLabels: ['목·어깨'] },
            { id: '6', field: 'pressure', label: '선호 압', answer: 3, answerLabels: [] },
            { id: 'custom-1', field: null, label: '수면 시간', answer: '6h', answerLabels: ['6h'] },
            { id: '8', field: 'specialNote', label: '특이사항', answer: '', answerLabels: [] },
          ],
        },
      },
    },
    [
      ['이름', '정다온'],
      ['생년월일', '19900131'],
      ['연락처', '01012345678'],
      ['성별', '여성'],
      ['고민 부위', '목·어깨'],
      ['선호 압', '3'],
      ['수면 시간', '6h'],
      ['고민·목표 · 기타·메모', 'Lt > Rt, 2 weeks'],
    ],
  ],
  [
    'returnCheckIns',
    'returnCheckIn',
    {
      id: 'RETURN-V1',
      visitId: 'V1',
      episodeId: 'EPISODE-1',
      priorityCare: { bodyAreaIds: ['neck'], goalIds: ['pain-relief', 'relaxation'], otherNote: '' },
      precautions: { state: 'present', tags: ['medication'], note: 'Rx 변경 11/20' },
      recommendation: { recommendation: 'resume', reasons: [], thresholdDays: 90, elapsedDays: 12 },
      selectedAction: 'resume',
      overrideReasonCode: 'customer-request',
      overrideReasonNote: '',
      intentId: 'intent-1',
      actorId: 'STAFF-D',
      actorRole: 'director',
      actorAuthenticated: true,
      authorizationSource: 'hub',
    },
    [
      ['부위', '목·어깨'],
      ['목표', '통증·불편 완화 · 긴장 완화'],
      ['주의사항 상태', '있음'],
      ['주의 태그', '복용약 변화'],
      ['주의 메모', 'Rx 변경 11/20'],
      ['추천과 다른 선택 사유', '고객 요청'],
    ],
  ],
  [
    'chartSessions',
    'chartSession',
    {
      id: 'CH-1',
      visitId: 'V1',
      activeDomain: 'body',
      activeViewId: 'front',
      assessment: 'ROM 45°',
      createdByStaffId: 'STAFF-D',
      payload: { records: {}, customFields: ['SLR 60'], selectedPrograms: ['P1'], memo: 'VAS 7 → 4' },
    },
    [
      ['추가 기록항목', 'SLR 60'],
      ['추천 프로그램', '전신 케어'],
      ['평가', 'ROM 45°'],
    ],
  ],
];

describe('what the separate reading shows of each record kind', () => {
  it.each(WRITTEN)(
    '%s: every written field under its label, numbers and any script, no bookkeeping',
    async (storeName, kind, record, expected) => {
      const db = await shop();
      await db.run([storeName, 'programs'], 'readwrite', async (tx) => {
        await tx.objectStore('programs').put({ id: 'P1', storeId: STORE, name: '전신 케어', revision: 1 });
        await tx.objectStore(storeName).put({ ...stamps, ...record });
      });
      const [item] = await readRestricted(db, STORE, 'C1', [target(storeName, String(record.id), kind)]);
      expect(item.fields!.map((f) => [f.label, f.text])).toEqual(expected);
      const shown = JSON.stringify(item.fields);
      for (const bookkeeping of ['STAFF-D', 'sha256', 'pending', '2026-11-01T', 'complete', 'DEV-1', 'lease-1']) {
        expect(shown).not.toContain(bookkeeping);
      }
    },
  );
});

/** A hub that keeps the use controls it is sent and answers a review with the control's targets. */
function reviewHub(): ExchangeDeps {
  const controls = new Map<string, Rec>();
  return {
    identity: async () => EXPECTED,
    call: async ({ request }) => {
      const id = String(request.requestId);
      if (request.action === 'use-restrict') {
        controls.set(id, {
          requestId: id,
          state: 'restricted',
          revision: 1,
          authorityHash: 'a',
          selection: request.selection,
        });
      }
      const control = controls.get(id);
      return {
        ok: true,
        contractVersion: 1,
        realmId: EXPECTED.realmId,
        storeId: STORE,
        syntheticDataOnly: true,
        realCustomerDataAllowed: false,
        data: {
          storeId: STORE,
          customerId: request.customerId,
          requestId: request.requestId,
          controls: [...controls.values()],
          ...(request.action === 'use-review' && control
            ? { review: { purpose: request.purpose, targets: (control.selection as Rec).targets } }
            : {}),
        },
      };
    },
    managedCopies: async () => ({ enabled: false }),
  };
}

afterEach(() => document.body.replaceChildren());

describe('the separate reading in the data request dialog', () => {
  it('shows the restricted records read-only and empties them when the reading or the dialog closes', async () => {
    const db = await shopWithChart();
    const preview = await previewDataRequest(
      db,
      {
        customerId: 'C1',
        scope: {
          kind: 'selected',
          visitIds: ['V1'],
          chartSessionIds: [],
          memoTargets: [memoKey({ storeName: 'customers', recordId: 'C1', field: 'concern' })],
        },
      },
      context,
    );
    const deps = reviewHub();
    const messages: string[] = [];
    const root = document.body.appendChild(document.createElement('div'));
    let busy = false;
    const section = () => (
      <UseRestrictionSection
        db={db}
        deps={deps}
        storeId={STORE}
        customerId="C1"
        preview={preview}
        busy={busy}
        canProcess
        act={async (work) => {
          busy = true;
          try {
            await work();
          } catch (error) {
            messages.push(String((error as Error).message));
          } finally {
            busy = false;
          }
        }}
        say={(message) => messages.push(message.text)}
        onChanged={() => undefined}
      />
    );
    const button = (name: string | RegExp) =>
      [...root.querySelectorAll<HTMLButtonElement>('button')].find((b) =>
        typeof name === 'string' ? b.textContent?.trim() === name : name.test(b.textContent ?? ''),
      ) ?? null;
    const reading = () => root.querySelector<HTMLElement>('[aria-label="관리자 별도 열람"]');

    render(section(), root);
    button('위에서 확인한 기록 활용 중단 · 선택 기록 활용 중단 확정')!.click();
    await waitFor(() => expect(messages).toContain('처리 확인'));
    await waitFor(() => expect(button(/고객 요청 처리/)).not.toBeNull());
    button(/고객 요청 처리/)!.click();
    await waitFor(() => expect(reading()).not.toBeNull());
    const shown = reading()!;
    const text = shown.textContent!;
    expect(text).toContain('관리자 별도 열람 · 고객 요청 처리');
    expect(text).toContain('이 열람은 상담용 재개가 아닙니다.');
    // The memo, the visit's own field under its label and its chart with the drawing and the earlier original.
    expect(text).toContain('고객 공통 고민');
    expect(text).toContain('어깨 결림');
    const visitFields = [...shown.querySelectorAll('dl.qv-use-reading-fields > div')].map((row) => [
      row.querySelector('dt')!.textContent,
      row.querySelector('dd')!.textContent,
    ]);
    expect(visitFields).toEqual([['상담 특이사항', '첫 방문']]);
    expect(text).toContain('오늘은 목이 덜 뻐근함');
    expect(shown.querySelector('[aria-label="그림 표시 2개"]')?.textContent).toContain('체형 전면 · 표시 2개');
    const original = shown.querySelector<HTMLElement>('[aria-label="이전 원문 1"]')!;
    expect(original.textContent).toContain('처음 적은 목 통증 기록');
    expect(original.querySelector('[aria-label="그림 표시 1개"]')?.textContent).toContain('체형 후면 · 표시 1개');
    // The intake a request already cleaned says so instead.
    expect(text).toContain(READING_GONE);
    expect(text).not.toContain('다른 고객 차트');

    button('열람 닫기')!.click();
    await waitFor(() => expect(reading()).toBeNull());
    expect(root.textContent).not.toContain('어깨 결림');

    // Read again, then the dialog closes and opens again: nothing of the reading is left.
    button(/고객 요청 처리/)!.click();
    await waitFor(() => expect(reading()).not.toBeNull());
    render(null, root);
    render(section(), root);
    await waitFor(() => expect(button('현재 활용 상태 확인')).not.toBeNull());
    expect(reading()).toBeNull();
    expect(root.textContent).not.toContain('어깨 결림');
    expect(root.textContent).not.toContain('오늘은 목이 덜 뻐근함');
    render(null, root);
  });
});
