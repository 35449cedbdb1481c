// The sign-in screen as a staff member uses it: pick a name, type the PIN, unlock.
export const signInScreen = (page) => page.getByRole('heading', { name: '오늘의 업무 시작' });

export async function signInByPin(page, name, pin) {
  await signInScreen(page).waitFor();
  await page.getByRole('button', { name: '기존 계정의 이메일 연결·이전' }).click();
  await page.getByRole('radio', { name: new RegExp(name) }).check();
  await page.getByLabel('PIN', { exact: true }).fill(pin);
  await page.getByRole('button', { name: '잠금 해제' }).click();
}
