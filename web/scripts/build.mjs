// Builds both client variants: the shop edition (dist/client, embedded by the
// demo channel) and the headquarters edition (dist/client-headquarters).
import { build } from 'vite';

for (const mode of ['production', 'headquarters']) {
  await build({ mode, logLevel: 'warn' });
}
