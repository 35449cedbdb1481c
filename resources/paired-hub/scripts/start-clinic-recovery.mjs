// Start script of the hub service for a recovery trial run (store edition, desktop only).
import { loadStandin } from './standin-path.mjs';

const { runHubProcess } = await loadStandin('hub-service.mjs');
await runHubProcess('store');
