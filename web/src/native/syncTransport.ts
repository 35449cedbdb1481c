/** The sync cycle's transport on the desktop: the native commands `sync_push` and `sync_pull`. */
import type { SyncTransport } from '../data/sync/transport';
import { syncPull, syncPush } from './commands/hub';

export const nativeTransport: SyncTransport = {
  kind: 'native',
  push: (request) => syncPush(request.operations, request.lastPulledServerSeq, request.syncRequestId),
  pull: (request) =>
    syncPull({
      cursor: request.cursor,
      limit: request.limit,
      allowStoreNetworkSwitch: request.allowStoreNetworkSwitch,
      syncRequestProgress: request.syncRequestProgress,
      customerDeviceResults: request.customerDeviceResults,
      customerUseControlAcks: request.customerUseControlAcks,
    }),
};
