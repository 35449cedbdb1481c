// Steps the market page's browser tests share.
import { VIEWPORTS, openAttached } from './program.mjs';

/** The market page of `attached` opened in `context` at the larger screen size, showing its headquarters and daily close section. */
export async function openHeadquartersSection(context, attached) {
  const page = await openAttached(context, attached, '/?mode=staff&page=market');
  await page.setViewportSize(VIEWPORTS[1]);
  await page
    .getByRole('navigation', { name: '매장 분석 구역' })
    .getByRole('button', { name: '본사 연결·마감' })
    .click();
  return page;
}
