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
    expect(items.map((i) => [i.key, i.texts])).toEqual([
      ['customers/C1/concern', ['어깨 결림']],
      ['visits/V1/', ['첫 방문']],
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
    // The memo, the visit's own text and its chart with the drawing and the earlier original.
    expect(text).toContain('고객 공통 고민');
    expect(text).toContain('어깨 결림');
    expect(text).toContain('첫 방문');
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
