// The browser preview's staff PIN sign-in: with no script bridge, the seeded staff sign in with
// the PINs stored (as salted verifiers) in the window's clinic database; wrong PINs and the lock
// they lead to are kept in the credential record, so a reload does not lift a lock; the session
// carries the preview's own grant and may configure the loopback sync.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useServedClient } from './support/served.mjs';
import { signInScreen } from './support/signIn.mjs';
import { settlesTo, waitUntil } from './support/waits.mjs';

const served = useServedClient();

const PIN_INVALID = '선택한 직원 ID가 PC 허브에 등록되어 있지 않거나 PIN이 맞지 않습니다.';

/** Runs in the page: the stored credential records, read from the preview's clinic database. */
function storedCredentials() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('quorvane-clinic');
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains('staffCredentials')) {
        db.close();
        resolve(null);
        return;
      }
      const all = db.transaction('staffCredentials').objectStore('staffCredentials').getAll();
      all.onsuccess = () => {
        db.close();
        resolve(all.result);
      };
      all.onerror = () => reject(all.error);
    };
  });
}

/** Runs in the page: sets the shop settings' PIN lock time in the preview's clinic database. */
function setPinLockSeconds(seconds) {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open('quorvane-clinic');
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const tx = db.transaction('settings', 'readwrite');
      const settings = tx.objectStore('settings');
      const read = settings.get('clinic-settings');
      read.onsuccess = () =>
        settings.put({ ...read.result, security: { ...read.result.security, pinLockSeconds: seconds } });
      tx.oncomplete = () => {
        db.close();
        resolve(true);
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

const credentialOf = async (page, staffId) =>
  ((await page.evaluate(storedCredentials)) ?? []).find((record) => record.staffId === staffId) ?? null;

/** The staff PIN panel of the sign-in screen, with `name` chosen. */
async function choose(page, name) {
  await signInScreen(page).waitFor();
  const radio = page.getByRole('radio', { name: new RegExp(name) });
  if ((await radio.count()) === 0) await page.getByRole('button', { name: '직원 PIN으로 시작' }).click();
  await radio.check();
}

async function unlock(page, pin) {
  await page.getByLabel('PIN', { exact: true }).fill(pin);
  await page.getByRole('button', { name: '잠금 해제' }).click();
}

test('a seeded staff member signs in by PIN in the preview with the preview grant; wrong PINs and the lock stay in the record', async () => {
  const page = await served.browser.context.newPage();
  await page.goto(`${served.shop.origin}/?mode=staff&page=settings`);
  assert.equal(await page.evaluate(() => '__QV_HOST__' in window), false);

  // A wrong PIN counts in the director's record and says how many attempts are left.
  await choose(page, '데모 실장');
  await unlock(page, '000000');
  await page.getByText(`${PIN_INVALID} 남은 시도 4회`).waitFor();
  assert.equal((await credentialOf(page, 'STAFF-DEMO-DIRECTOR')).failedAttempts, 1);

  await unlock(page, '222222');
  await page.getByRole('heading', { name: '화면·운영 설정' }).waitFor();
  await settlesTo(() => page.locator('.qv-actor-button').textContent(), '데모 실장 · 원장', 'the director signed in');
  const director = await credentialOf(page, 'STAFF-DEMO-DIRECTOR');
  assert.equal(director.failedAttempts, 0);
  assert.equal(director.lockedUntil, null);
  assert.ok(!Number.isNaN(Date.parse(director.lastAuthenticatedAt)), 'the sign-in time is kept');
  const stored = JSON.stringify(await page.evaluate(storedCredentials));
  for (const pin of ['111111', '222222', '333333']) assert.ok(!stored.includes(pin), `no PIN ${pin} is stored`);

  // Only a preview PIN session may configure the loopback sync.
  await page.getByRole('navigation', { name: '설정 구역' }).getByRole('button', { name: '기기 연결·설치' }).click();
  const fold = page.locator('details', { hasText: '개발 검증용 localhost 연결 설정' });
  await fold.locator('summary').click();
  await fold.getByRole('button', { name: 'localhost 연결 설정 저장' }).click();
  await fold.getByText('localhost 연결 설정을 저장했습니다.').waitFor();

  // Five wrong PINs lock the therapist for the shop's lock time (ten minutes here, so the lock
  // outlasts the test on a loaded machine); the lock is the record's, so a reload keeps it and
  // the right PIN is refused until it passes.
  await page.locator('.qv-actor-button').click();
  await page.getByRole('button', { name: '로그아웃' }).click();
  await page.evaluate(setPinLockSeconds, 600);
  await page.reload();
  await choose(page, '데모 관리사');
  for (let attempt = 1; attempt <= 5; attempt++) {
    await unlock(page, '999999');
    await waitUntil(
      async () => (await credentialOf(page, 'STAFF-DEMO-THERAPIST'))?.failedAttempts === attempt,
      `wrong PIN ${attempt} counted`,
    );
  }
  await page.getByText('PIN 입력이 잠시 제한되었습니다.', { exact: false }).first().waitFor();
  const locked = await credentialOf(page, 'STAFF-DEMO-THERAPIST');
  const lockSeconds = (Date.parse(locked.lockedUntil) - Date.now()) / 1000;
  assert.ok(lockSeconds > 500 && lockSeconds <= 600, `locked for the shop's 600 s, not ${lockSeconds}`);
  await settlesTo(() => page.getByLabel('PIN', { exact: true }).isDisabled(), true, 'the PIN field disabled');

  await page.reload();
  await choose(page, '데모 관리사');
  await unlock(page, '111111');
  await page.getByText(/PIN 입력이 잠시 제한되었습니다\. \d+초 후 다시 시도하세요\./).waitFor();
  assert.deepEqual(
    await credentialOf(page, 'STAFF-DEMO-THERAPIST'),
    locked,
    'a locked record checks no PIN and does not change',
  );
  assert.equal(await page.locator('.qv-actor-button').count(), 0, 'nobody signed in');
  await page.close();
});
