// Start script of the local recovery helper.
import { loadStandin } from './standin-path.mjs';

const { runRecoveryHelperProcess } = await loadStandin('recovery-helper.mjs');
await runRecoveryHelperProcess();
