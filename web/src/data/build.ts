import type { Edition } from './clientFormats';

/** The application version this client was built with; shown until the native one is read. */
export const BUILD_VERSION = '0.3.34';

/** Release channel of this build. A "validation" build would use its own demo hub port and realm. */
export const BUILD_CHANNEL = 'stable' as const;

export const DEMO_HUB_PORT = 43180;
export const DEMO_HUB_REALM = 'demo-localhost';

/** The edition chosen when the client was built ("store" for shops, "headquarters"). */
export const BUILD_EDITION: Edition =
  typeof __QV_EDITION__ === 'string' && __QV_EDITION__ === 'headquarters' ? 'headquarters' : 'store';
