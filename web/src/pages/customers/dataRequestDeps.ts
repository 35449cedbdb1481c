/**
 * The hub side of customer data requests as the dialog uses it: the session
 * identity of a hub-signed-in director on the store PC, read afresh before and
 * after every exchange, the exchange command and the journal copies' clean-up.
 */
import { ClientError } from '../../base/errors';
import type { ExchangeDeps, Expected } from '../../data/customers/dataRequestProcessing';
import { MESSAGES } from '../../data/customers/dataRequests';
import type { HubStatusView } from '../../data/hubStatus';
import { hubCustomerDataRequestExchange, hubStatus } from '../../native/commands/hub';
import { desktopStorageEdit } from '../../native/commands/storage';

/** Whether `view` is a director signed in through the hub (not locally) on the Windows store PC. */
export function processingAllowed(view: HubStatusView, actorId: string | null): boolean {
  return (
    view.platform === 'windows' &&
    view.authenticated &&
    view.authMode === 'online' &&
    view.actorRole === 'director' &&
    view.actorId === actorId
  );
}

export function identityOf(view: HubStatusView, actorId: string | null): Expected {
  if (
    !processingAllowed(view, actorId) ||
    !view.realmId ||
    !view.storeId ||
    !view.deviceId ||
    !view.actorId ||
    !view.attributionAuthGrantId ||
    view.benefitSessionGeneration === null
  ) {
    throw new ClientError('CUSTOMER_DATA_REQUEST_PC_MANAGER_REQUIRED', MESSAGES.pcManager);
  }
  return {
    realmId: view.realmId,
    storeId: view.storeId,
    deviceId: view.deviceId,
    actorId: view.actorId,
    authorizationId: view.attributionAuthGrantId,
    generation: view.benefitSessionGeneration,
  };
}

export function exchangeDeps(actorId: string | null): ExchangeDeps {
  return {
    identity: async () => identityOf(await hubStatus(), actorId),
    call: (input) => hubCustomerDataRequestExchange(input as unknown as Record<string, unknown>),
    managedCopies: (input) => desktopStorageEdit(input as { action: string } & Record<string, unknown>),
  };
}
