// A hub port the harness picked free and another process took before the program's stand-in hub
// bound it: the harness notices it by the hub's record, ends that start and starts the program
// again on other ports, where the hub answers.
import assert from 'node:assert/strict';
import test from 'node:test';
import { takeNextPick } from '../../../tests/support/ports.mjs';
import { signInDemoStaff, startProgram } from './support/program.mjs';

test('a program whose hub port was taken first starts again on another and its hub answers', async () => {
  takeNextPick('hub RPC');
  const program = await startProgram({ hubListens: true });
  try {
    assert.equal(program.takenPorts.length, 1, program.takenPorts.join('\n'));
    assert.match(program.takenPorts[0], /^attempt 1: the hub RPC port \d+ was taken/);
    const session = await signInDemoStaff(program);
    assert.equal(session.authenticated, true);
  } finally {
    await program.close();
  }
});
