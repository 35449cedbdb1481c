// The program's own window in the shop's time zone: a PIN entered as soon as the sign-in screen
// shows signs in, whether or not the window's clinic database has finished opening.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { demoPins } from '../e2e/support/program.mjs';
import { startRealWindow } from './support/realWindow.mjs';

test('in Seoul time, a PIN entered at once signs in', async () => {
  const run = await startRealWindow({ env: { TZ: 'Asia/Seoul' } });
  try {
    assert.equal(await run.session.execute(() => new Date().getTimezoneOffset()), -540);
    await run.find({ role: 'heading', name: '오늘의 업무 시작' });
    await run.click({ role: 'button', name: '기존 계정의 이메일 연결·이전' });
    await run.click({ role: 'radio', name: /데모 실장/ });
    await run.fill({ name: 'PIN' }, (await demoPins())['STAFF-DEMO-DIRECTOR']);
    await run.click({ role: 'button', name: '잠금 해제' });
    await run.find({ role: 'heading', name: '차팅' });
    assert.equal(await run.text('.qv-actor-button'), '데모 실장 · 원장');
  } finally {
    await run.close();
  }
});
