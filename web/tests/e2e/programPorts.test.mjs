// A hub port the harness picked free and another process took before the program's stand-in hub
// bound it: every start notices it by the hub's record, ends that start and starts the program
// again on other ports, where the hub answers.
import assert from 'node:assert/strict';
import test from 'node:test';
import { takeNextPick } from '../../../tests/support/ports.mjs';
import { signInDemoStaff, startProgram } from './support/program.mjs';

test('a program whose hub port was taken first starts again on another and its hub answers', async () => {
  for (const role of ['hub RPC', 'hub pairing']) {
    takeNextPick(role);
    const program = await startProgram();
    try {
      assert.equal(program.takenPorts.length, 1, `${role}: ${program.takenPorts.join('\n')}`);
      assert.match(program.takenPorts[0], new RegExp(`^attempt 1: the ${role} port \\d+ was taken`), role);
      const session = await signInDemoStaff(program);
      assert.equal(session.authenticated, true, role);
    } finally {
      await program.close();
    }
  }
});
