// The program's own window: a detailed chart that proposes a program to the customer is saved
// under the hub's edit lease, then the visit's quick record is completed under the lease in the
// customer records page. The proposal stays on this device and does not hold the lease back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { startRealWindow, waitUntil } from './support/realWindow.mjs';

const CUSTOMER = 'QV-SYNTH-8c2e4a6b-0d1f-4b3c-9e5a-7f1b3d5c7e9a';
const VISIT = 'VISIT-ENGINE-PROPOSAL';

/**
 * Page script on the window's clinic database, once it holds the stores: puts `records`
 * ({store: [record…]}) when given, else answers every record of `read`.
 */
function clinicStores(run, { records = null, read = null }) {
  return run.session.executeAsync(
    (records, read) =>
      (async () => {
        const stores = records ? Object.keys(records) : [read];
        for (;;) {
          const name = (await indexedDB.databases()).map((d) => d.name).find((n) => n.includes('paired-desktop'));
          if (name) {
            const db = await new Promise((resolve, reject) => {
              const request = indexedDB.open(name);
              request.onsuccess = () => resolve(request.result);
              request.onerror = () => reject(request.error);
            });
            if (stores.every((store) => db.objectStoreNames.contains(store))) {
              const answer = await new Promise((resolve, reject) => {
                const tx = db.transaction(stores, records ? 'readwrite' : 'readonly');
                let all = null;
                if (records) {
                  for (const [store, list] of Object.entries(records))
                    for (const r of list) tx.objectStore(store).put(r);
                } else {
                  const request = tx.objectStore(read).getAll();
                  request.onsuccess = () => (all = request.result);
                }
                tx.oncomplete = () => resolve(all);
                tx.onerror = () => reject(tx.error);
              });
              db.close();
              return answer;
            }
            db.close();
          }
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
      })(),
    records,
    read,
  );
}

const seed = (run, records) => clinicStores(run, { records });
const stored = (run, store) => clinicStores(run, { read: store });

/** Waits until the page shows `text` somewhere. */
const shows = (run, text) =>
  run.waitFor((wanted) => document.body.innerText.includes(wanted), `the page to show "${text}"`, text);

/** Opens `path` of the application origin in the main window. */
async function open(run, path) {
  await run.session.execute((href) => location.assign(href), new URL(path, await run.session.url()).href);
}

test('the quick record is completed under the lease after a detailed chart proposed a program', async () => {
  const run = await startRealWindow();
  try {
    await run.find({ role: 'heading', name: '오늘의 업무 시작' });
    // The customer and the visit are there before anyone signs in; the window then opens on the
    // customer's chart, the page a sign-in keeps when the address asks for it.
    const status = await run.session.executeAsync(() => window.__QV_HOST__.invoke('hub_status', {}));
    const at = new Date().toISOString();
    const envelope = {
      storeId: status.storeId,
      createdAt: at,
      updatedAt: at,
      revision: 1,
      deletedAt: null,
      deviceId: null,
    };
    await seed(run, {
      customers: [{ ...envelope, id: CUSTOMER, name: '제안 고객', synthetic: true, syncScope: 'customerWorkspaces' }],
      visits: [{ ...envelope, id: VISIT, customerId: CUSTOMER, date: at.slice(0, 10), round: '첫 방문' }],
    });
    await open(run, `/?mode=staff&page=chart&customer=${CUSTOMER}&visit=${VISIT}`);
    await run.find({ role: 'heading', name: '오늘의 업무 시작' });
    await run.click({ role: 'button', name: '기존 계정의 이메일 연결·이전' });
    await run.click({ role: 'radio', name: /데모 관리사/ });
    await run.fill({ name: 'PIN' }, (await demoPins())['STAFF-DEMO-THERAPIST']);
    // A first start prepares the clinic storage meanwhile; until it is ready the sign-in is refused
    // with its own line, and pressed again then.
    await run.click({ role: 'button', name: '잠금 해제' });
    await waitUntil(async () => {
      const signedIn = await run.session.execute(() =>
        [...document.querySelectorAll('h1')].some((heading) => heading.textContent.trim() === '제안 고객 · 차트'),
      );
      if (signedIn) return true;
      const refused = await run.session.execute(() =>
        document.body.innerText.includes('기록 저장소 준비가 끝난 뒤 로그인해주세요.'),
      );
      if (refused) await run.click({ role: 'button', name: '잠금 해제' });
      return false;
    }, "the signed-in customer's chart");
    await run.find({ role: 'heading', name: '제안 고객 · 차트' });
    await run.click({ role: 'button', name: '상세 입력·녹음' });
    await run.click({ role: 'button', name: '편집 시작·PC 최신 확인' });
    await shows(run, '이 기기에서 작성 중');
    await run.click({ role: 'button', name: '전신 케어 60분' });
    await run.click({ role: 'button', name: '추천 후보 저장' });
    await shows(run, '차팅 기록을 이 기기에 저장했습니다.');
    // The proposal is written after the chart's message; it stays on this device.
    await waitUntil(
      async () => (await stored(run, 'salesProposals')).some((proposal) => proposal.customerId === CUSTOMER),
      'the sales proposal of the detailed chart',
    );

    // To the customer's records through the window's own navigation, as staff go there.
    await run.click({ role: 'button', name: '고객 이력' });
    await run.find({ role: 'heading', name: '고객 이력' });
    await shows(run, '조회 중 · 작성할 때 편집 시작');
    await run.click({ role: 'button', name: '편집 시작·PC 최신 확인' });
    await shows(run, '이 기기에서 작성 중');
    await run.click({ role: 'button', name: '전신 케어 60분' });
    await run.click({ role: 'button', name: /편안함 증가/ });
    await run.click({ role: 'button', name: '기록 완료' });
    await shows(run, '관리 기록을 이 기기에 저장했습니다.');
    await run.shootBoth('records', 'lease-after-proposal');

    const [record] = (await stored(run, 'careRecords')).filter((entry) => entry.visitId === VISIT);
    assert.equal(record?.status, 'complete');
    assert.match(record.editFence?.leaseId ?? '', /^lease-/, 'the record was written under the lease');
    const acquired = (await run.hubRequests()).filter(
      (call) => call.action === 'edit-session' && call.payload.request?.action === 'acquire',
    );
    assert.deepEqual(
      acquired.map((call) => call.payload.request.recordKind),
      ['chartSession', 'careRecord'],
    );
  } finally {
    await run.close();
  }
});
