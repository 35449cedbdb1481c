import { describe, expect, it } from 'vitest';
import { ClientError, koreanMessage } from '../../src/base/errors';

const FALLBACK = '저장하지 못했습니다.';

describe("a failure's text for staff", () => {
  it.each<[string, unknown, string]>([
    ['a Korean message', new ClientError('HUB_OFFLINE', '허브 연결이 끊겼습니다.'), '허브 연결이 끊겼습니다.'],
    [
      'a message mixing Korean and a code',
      new Error('PIN_LOCKED: 잠시 후 다시 시도해주세요.'),
      'PIN_LOCKED: 잠시 후 다시 시도해주세요.',
    ],
    ['an English message', new ClientError('HUB_OFFLINE', 'hub offline'), FALLBACK],
    ['an empty message', new Error(''), FALLBACK],
    ['Hangul letters without a syllable', new Error('ㅋㅋ'), FALLBACK],
    ['a thrown text', '허브 연결이 끊겼습니다.', FALLBACK],
    ['an answer object that is no failure', { message: '허브 연결이 끊겼습니다.' }, FALLBACK],
    ['nothing', undefined, FALLBACK],
  ])('%s', (_, error, shown) => {
    expect(koreanMessage(error, FALLBACK)).toBe(shown);
  });
});
