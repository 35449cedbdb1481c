/**
 * The pages' business exchange: the transport of the data layer over the
 * program's `hub_business_exchange`, reading the native session status at
 * every call and refusing a call whose page actor is no longer the signed-in one.
 */
import { ClientError } from '../../base/errors';
import { businessTransport, type BusinessExchange, type Priority } from '../../data/business/exchange';
import { hubBusinessExchange, hubStatus } from '../../native/commands/hub';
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
