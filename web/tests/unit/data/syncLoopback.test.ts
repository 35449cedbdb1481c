import { describe, expect, it } from 'vitest';
import { configureLoopback, LOOPBACK_ENDPOINT_TEXT, LOOPBACK_REALM_TEXT } from '../../../src/data/sync/loopback';
import { MESSAGES } from '../../../src/data/sync/constants';
import { codeOf } from './outcomes';
import { DEVICE, unpairedDatabase } from '../../support/syncEngine';

const preview = { authorizationSource: 'prototype-pin' };
const hubSignIn = { authorizationSource: 'paired-native-pin' };
const good = { endpoint: 'http://127.0.0.1:43180', realmId: 'demo-localhost' };

describe('the loopback sync connection', () => {
  it.each([
    ['another host', { ...good, endpoint: 'http://localhost:43180' }, preview, 'INVALID_ENDPOINT'],
    ['HTTPS', { ...good, endpoint: 'https://127.0.0.1:43180' }, preview, 'INVALID_ENDPOINT'],
    ['a path', { ...good, endpoint: 'http://127.0.0.1:43180/sync' }, preview, 'INVALID_ENDPOINT'],
    ['a realm of another kind', { ...good, realmId: 'shop-1' }, preview, 'INVALID_REALM'],
    ['the bare prefix', { ...good, realmId: 'demo-' }, preview, 'INVALID_REALM'],
    ["the PC hub's sign-in", good, hubSignIn, 'LOOPBACK_PIN_REQUIRED'],
    ['nobody signed in', good, null, 'LOOPBACK_PIN_REQUIRED'],
  ])('refuses %s', async (_case, input, actor, code) => {
    const db = await unpairedDatabase();
    expect(await codeOf(configureLoopback(db, input, actor, DEVICE), 'ok')).toBe(code);
    db.close();
  });

  it('says why in Korean and sets the profile for the preview sign-in', async () => {
    const db = await unpairedDatabase();
    await expect(configureLoopback(db, { ...good, endpoint: 'x' }, preview, DEVICE)).rejects.toThrow(
      LOOPBACK_ENDPOINT_TEXT,
    );
    await expect(configureLoopback(db, { ...good, realmId: 'x' }, preview, DEVICE)).rejects.toThrow(
      LOOPBACK_REALM_TEXT,
    );
    await expect(configureLoopback(db, good, hubSignIn, DEVICE)).rejects.toThrow(MESSAGES.loopbackPinRequired);
    const profile = await configureLoopback(
      db,
      { endpoint: ' http://127.0.0.1:43180/ ', realmId: 'demo-localhost' },
      preview,
      DEVICE,
    );
    expect(profile).toMatchObject({
      hubConfigured: true,
      realmId: 'demo-localhost',
      endpoint: 'http://127.0.0.1:43180',
      transport: null,
    });
    db.close();
  });
});
