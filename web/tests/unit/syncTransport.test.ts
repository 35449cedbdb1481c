import { describe, expect, it } from 'vitest';
import { nativeTransport } from '../../src/native/syncTransport';

describe('native transport', () => {
  it('sends push and pull through the two sync commands and maps their failures', async () => {
    const host = installQvFakeHost({
      answers: {
        sync_push: { reject: { code: 'TOO_MANY_OPERATIONS', message: 'sync_push accepts at most 100 operations' } },
        sync_pull: { reject: 'hub gone' },
      },
    });
    await expect(
      nativeTransport.push({
        contractVersion: 1,
        realmId: 'demo-r',
        deviceId: 'd',
        lastPulledServerSeq: 4,
        operations: [],
      }),
    ).rejects.toMatchObject({ code: 'TOO_MANY_OPERATIONS' });
    await expect(
      nativeTransport.pull({
        realmId: 'demo-r',
        cursor: { afterServerSeq: 4, highWatermarkServerSeq: null },
        limit: 200,
        allowStoreNetworkSwitch: false,
      }),
    ).rejects.toMatchObject({ code: 'SYNC_PULL_FAILED', message: 'hub gone' });
    expect(host.calls).toEqual([
      { command: 'sync_push', args: { operations: [], lastPulledServerSeq: 4 } },
      {
        command: 'sync_pull',
        args: {
          cursor: { afterServerSeq: 4, highWatermarkServerSeq: null },
          limit: 200,
          allowStoreNetworkSwitch: false,
        },
      },
    ]);
  });
});
