// Start script of the hub service, store edition.
import { loadStandin } from './standin-path.mjs';

const { runHubProcess } = await loadStandin('hub-service.mjs');
await runHubProcess('store');
