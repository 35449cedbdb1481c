/**
 * How a cycle reaches the hub. On the desktop: the native commands `sync_push`
 * and `sync_pull` (`nativeTransport` of the command layer, handed in by the
 * shell). Only without a native host (the browser preview): HTTP to a demo hub
 * on 127.0.0.1.
 */
import { ClientError } from '../../base/errors';
import { isRecord } from '../../base/records';
import { MESSAGES, syncError } from './constants';

export interface PushRequest {
  contractVersion: 1;
  realmId: string;
  deviceId: string;
  lastPulledServerSeq: number;
  operations: Record<string, unknown>[];
  syncRequestId?: string;
}

export interface PullRequest {
  realmId: string;
  cursor: { afterServerSeq: number; highWatermarkServerSeq: number | null };
  limit: number;
  allowStoreNetworkSwitch: boolean;
  syncRequestProgress?: Record<string, unknown> | null;
  customerDeviceResults?: unknown[] | null;
  customerUseControlAcks?: unknown[] | null;
}

export interface SyncTransport {
  kind: 'native' | 'loopback';
  push(request: PushRequest): Promise<unknown>;
  pull(request: PullRequest): Promise<unknown>;
}

export const LOOPBACK_DEFAULT_ENDPOINT = 'http://127.0.0.1:43180';
export const LOOPBACK_DEFAULT_REALM = 'demo-localhost';

/** The loopback endpoint reduced to its origin; anything but plain HTTP on 127.0.0.1 is refused. */
export function loopbackEndpoint(value: string): string {
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    throw syncError('INVALID_ENDPOINT', 'endpoint is not a URL');
  }
  const bare = url.username === '' && url.password === '' && (url.pathname === '/' || url.pathname === '');
  if (url.protocol !== 'http:' || url.hostname !== '127.0.0.1' || !bare || url.search !== '' || url.hash !== '') {
    throw syncError('INVALID_ENDPOINT', 'endpoint must be http://127.0.0.1[:port]');
  }
  return url.origin;
}

async function failure(response: Response, code: string, message: string): Promise<ClientError> {
  let body: unknown = null;
  try {
    body = await response.json();
  } catch {
    // A body that is not JSON carries no code.
  }
  const record = isRecord(body) ? body : {};
  return syncError(
    typeof record.errorCode === 'string' && record.errorCode !== '' ? record.errorCode : code,
    typeof record.message === 'string' && record.message !== '' ? record.message : message,
  );
}

export function loopbackTransport(endpoint: string, fetcher: typeof fetch = fetch): SyncTransport {
  const origin = loopbackEndpoint(endpoint);
  return {
    kind: 'loopback',
    async push(request) {
      const { syncRequestId: _omitted, ...body } = request;
      const response = await fetcher(`${origin}/sync/v1/push`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (!response.ok) throw await failure(response, 'HUB_PUSH_FAILED', MESSAGES.loopbackPushFailed);
      return response.json();
    },
    async pull(request) {
      const query = new URLSearchParams({
        realmId: request.realmId,
        afterServerSeq: String(request.cursor.afterServerSeq),
        limit: String(request.limit),
      });
      if (request.cursor.highWatermarkServerSeq !== null) {
        query.set('highWatermarkServerSeq', String(request.cursor.highWatermarkServerSeq));
      }
      const response = await fetcher(`${origin}/sync/v1/pull?${query}`);
      if (!response.ok) throw await failure(response, 'HUB_PULL_FAILED', MESSAGES.loopbackPullFailed);
      return response.json();
    },
  };
}
