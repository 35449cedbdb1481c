// Steps the appointment page's browser tests share.
import { waitUntil } from '../../browser/support/waits.mjs';

/** Opens the shop and both therapists on every day of the week in the operation settings, so any date fits. */
export async function openEveryDay(page) {
  await page.getByRole('button', { name: '운영 설정' }).click();
  const settings = page.getByRole('dialog', { name: '예약 운영 설정' });
  await settings.getByLabel('일요일 휴무').uncheck();
  for (const name of ['관리사 1', '관리사 2']) {
    const sunday = settings.getByRole('group', { name: `${name} 근무 요일` }).getByRole('button', { name: '일' });
    if ((await sunday.getAttribute('aria-pressed')) !== 'true') await sunday.click();
  }
  await settings.getByRole('button', { name: '운영 설정 저장' }).click();
  await page.getByText('예약 운영 설정을 저장했습니다.').waitFor();
}

/** The first operation of `kind` an appointment exchange carried to the stand-in hub, waiting for it. */
export function exchangedOperation(program, kind) {
  return waitUntil(
    async () =>
      (await program.hubRequests())
        .filter((r) => r.action === 'appointment-exchange')
        .flatMap((r) => r.payload.request.operations)
        .find((op) => op.kind === kind),
    `an appointment exchange carrying a "${kind}" operation at the hub`,
    { everyMs: 200 },
  );
}
