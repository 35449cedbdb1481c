// Start script of the hub service for a recovery trial run (headquarters edition).
import { loadStandin } from './standin-path.mjs';

const { runHubProcess } = await loadStandin('hub-service.mjs');
await runHubProcess('headquarters');
