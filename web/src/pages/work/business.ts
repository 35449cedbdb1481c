/**
 * The pages' business exchange: the transport of the data layer over the
 * program's `hub_business_exchange`, reading the native session status at
 * every call and refusing a call whose page actor is no longer the signed-in one.
 */
import { ClientError } from '../../base/errors';
import { pullCloseRequests, pushCloseRequests } from '../../data/business/closeDelivery';
import {
  businessIdentity,
  businessTransport,
  type BusinessExchange,
  type Priority,
} from '../../data/business/exchange';
import type { ClinicDatabase } from '../../data/clinicDb';
import { hubBusinessExchange, hubCloseRequestExchange, hubStatus } from '../../native/commands/hub';
import { session } from '../../state/session';

export function pageExchange(actorId: string, priority: Priority = 'foreground'): BusinessExchange {
  return businessTransport(hubStatus, {
    priority,
    invoke: (input) => hubBusinessExchange(input),
    assertCurrent: () => {
      if (session.get().actor?.id !== actorId) {
        throw new ClientError(
          'BENEFIT_SESSION_CHANGED',
          '직원 로그인 상태가 바뀌었습니다. 다시 로그인한 뒤 확인해주세요.',
        );
      }
    },
  });
}

/**
 * Hands the store's pending re-check requests and reviews to the shop's other
 * devices through the close request exchange; the count the hub accepted.
 */
export async function sendCloseRequests(db: ClinicDatabase, storeId: string): Promise<number> {
  const expected = businessIdentity(await hubStatus());
  return pushCloseRequests(db, storeId, (operations) =>
    hubCloseRequestExchange({ expected, request: { action: 'push', storeId, operations } }),
  );
}

/** Takes in the re-check requests and reviews of the shop's other devices; the count taken in. */
export async function receiveCloseRequests(db: ClinicDatabase, storeId: string): Promise<number> {
  const expected = businessIdentity(await hubStatus());
  return pullCloseRequests(db, expected.realmId, storeId, () =>
    hubCloseRequestExchange({ expected, request: { action: 'pull', storeId } }),
  );
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** A fresh intent id: repeated presses of one form reuse it, a new form gets a new one. */
export function newIntentId(prefix: string): string {
  const bytes = new Uint8Array(10);
  crypto.getRandomValues(bytes);
  return `${prefix}-${Date.now().toString(36)}-${[...bytes].map((b) => BASE36[b % 36]).join('')}`;
}
