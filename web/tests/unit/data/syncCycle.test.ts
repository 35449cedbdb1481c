import { beforeEach, describe, expect, it } from 'vitest';
import { setSyncProfile } from '../../../src/data/sync/profile';
import { runSyncCycle } from '../../../src/data/sync/cycle';
import { TestHub } from '../../support/syncHub';
import {
  DEVICE,
  REALM,
  all,
  context,
  cycle,
  director,
  one,
  pairedDatabase,
  program,
  save,
  unpairedDatabase,
} from '../../support/syncEngine';

let hub: TestHub;
beforeEach(() => {
  hub = new TestHub(REALM);
});

describe('cycle preconditions', () => {
  it('needs a granted actor and answers an unconfigured profile without calling the hub', async () => {
    const db = await unpairedDatabase();
    await expect(cycle(db, hub, {}, { actor: { ...director, authGrantId: null } })).rejects.toMatchObject({
      code: 'AUTH_REQUIRED',
    });
    await expect(cycle(db, hub, { scope: 'customer' })).rejects.toMatchObject({ code: 'INVALID_PAYLOAD' });
    const result = await cycle(db, hub);
    expect(result).toMatchObject({ configured: false, stagedCount: 0, pushedCount: 0 });
    expect(result.summary.overallState).toBe('unpaired');
    expect(hub.pushes).toEqual([]);
    db.close();
  });

  it('stops with AUTH_SUPERSEDED when the registration changes during the cycle', async () => {
    const db = await pairedDatabase();
    await save(db, 'programs', program('P1'));
    const transport = hub.transport();
    const result = runSyncCycle(
      db,
      {},
      {
        ...context(hub),
        transport: {
          ...transport,
          push: async (request) => {
            await setSyncProfile(db, { realmId: 'demo-other', deviceId: DEVICE, transport: 'paired_synthetic_tls' });
            return transport.push(request);
          },
        },
      },
    );
    await expect(result).rejects.toMatchObject({ code: 'AUTH_SUPERSEDED' });
    expect((await all(db, 'syncOperations'))[0].status).toBe('pending');
    db.close();
  });

  it('joins a running device-wide cycle', async () => {
    const db = await pairedDatabase();
    const [a, b] = await Promise.all([cycle(db, hub), cycle(db, hub)]);
    expect(a).toBe(b);
    expect(hub.pushes).toHaveLength(1);
    db.close();
  });
});

describe('sync profile', () => {
  it('keeps the cursor for the same registration and starts over for another', async () => {
    const db = await pairedDatabase();
    hub.commit('programs', 'P1', program('P1'));
    await cycle(db, hub);
    const kept = await setSyncProfile(db, { realmId: REALM, deviceId: DEVICE, transport: 'paired_synthetic_tls' });
    expect(kept.lastPulledServerSeq).toBe(1);
    const other = await setSyncProfile(db, {
      realmId: 'demo-next',
      deviceId: DEVICE,
      transport: 'paired_synthetic_tls',
    });
    expect(other).toMatchObject({ lastPulledServerSeq: 0, realmId: 'demo-next' });
    expect(other.profileChangedAt).not.toBeNull();
    await expect(setSyncProfile(db, { realmId: 'prod', deviceId: DEVICE, transport: null })).rejects.toMatchObject({
      code: 'INVALID_REALM',
    });
    db.close();
  });

  it('recovers the authority of a new registration: archive, review marks, cursor 0', async () => {
    const db = await pairedDatabase();
    await setSyncProfile(db, {
      realmId: REALM,
      deviceId: DEVICE,
      transport: 'paired_synthetic_tls',
      authorityInstanceId: 'inst-1',
      recoveryRegistrationId: 'reg-1',
    });
    await save(db, 'programs', program('P1'));
    await cycle(db, hub);
    await expect(
      setSyncProfile(db, {
        realmId: REALM,
        deviceId: DEVICE,
        transport: 'paired_synthetic_tls',
        authorityInstanceId: 'inst-2',
      }),
    ).rejects.toMatchObject({
      code: 'DEVICE_RECOVERY_CONFIRMATION_REQUIRED',
      message: 'PC 등록 복구를 먼저 확인해주세요. 기존 기록은 유지됩니다.',
    });
    await expect(
      setSyncProfile(db, {
        realmId: REALM,
        deviceId: DEVICE,
        transport: 'paired_synthetic_tls',
        recoveryRegistrationId: 'reg-2',
      }),
    ).rejects.toMatchObject({ code: 'RECOVERY_PROFILE_INVALID', message: '새 PC의 등록 확인이 완전하지 않습니다.' });
    const recovered = await setSyncProfile(db, {
      realmId: REALM,
      deviceId: DEVICE,
      transport: 'paired_synthetic_tls',
      authorityInstanceId: 'inst-2',
      recoveryRegistrationId: 'reg-2',
    });
    expect(recovered).toMatchObject({
      lastPulledServerSeq: 0,
      lastDeviceSeq: 1,
      recoveryArchiveId: 'authority-recovery:reg-2',
    });
    expect(await one(db, 'syncMeta', 'authority-recovery:reg-2')).toMatchObject({ version: 1 });
    expect((await all(db, 'syncOperations'))[0]).toMatchObject({
      status: 'failed',
      lastErrorCode: 'AUTHORITY_RECOVERY_REVIEW_REQUIRED',
      retryable: true,
    });
    expect(await one(db, 'programs', 'P1')).toMatchObject({ authorityRecoveryPending: true });
    const again = await setSyncProfile(db, {
      realmId: REALM,
      deviceId: DEVICE,
      transport: 'paired_synthetic_tls',
      authorityInstanceId: 'inst-2',
      recoveryRegistrationId: 'reg-2',
    });
    expect(again.updatedAt).toBe(recovered.updatedAt);
    db.close();
  });
});
