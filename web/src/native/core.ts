/** Command and event client over the host's script bridge (loaded on demand). */
import type { EventHandler, HostBridge, HostEventMessage, Unlisten } from './bridge';

export const EVENT_LISTEN = 'plugin:event|listen';
export const EVENT_UNLISTEN = 'plugin:event|unlisten';

export function invokeOn(bridge: HostBridge, command: string, args: Record<string, unknown>): Promise<unknown> {
  return bridge.invoke(command, args);
}

export async function listenOn(bridge: HostBridge, event: string, handler: EventHandler<unknown>): Promise<Unlisten> {
  const callbackId = bridge.registerCallback((message: HostEventMessage) => {
    if (message && message.event === event) handler({ payload: message.payload });
  });
  let eventId: unknown;
  try {
    eventId = await bridge.invoke(EVENT_LISTEN, { event, handler: callbackId });
  } catch (error) {
    bridge.unregisterCallback(callbackId);
    throw error;
  }
  let active = true;
  return async () => {
    if (!active) return;
    active = false;
    bridge.unregisterCallback(callbackId);
    await bridge.invoke(EVENT_UNLISTEN, { event, eventId });
  };
}
