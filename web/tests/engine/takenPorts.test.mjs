// A port the harness picked free and another process took before the program bound it: the
// harness notices it by what the program, its driver or its hub says, or by another process
// listening there, ends that start and starts again on other ports, and names every taken port
// when it still cannot start.
import assert from 'node:assert/strict';
import test from 'node:test';
import { onFreePorts, PortTaken, takeNextPick } from '../../../tests/support/ports.mjs';
import { startBareProgram, startRealWindow } from './support/realWindow.mjs';

test('a window whose picked port was taken first starts again on another and works', async () => {
  for (const role of ['inspector', 'driver', 'hub RPC', 'demo hub']) {
    takeNextPick(role);
    const run = await startRealWindow();
    try {
      assert.equal(run.takenPorts.length, 1, `${role}: ${run.takenPorts.join('\n')}`);
      assert.match(run.takenPorts[0], new RegExp(`^attempt 1: the ${role} port \\d+ was taken`), role);
      await run.find({ role: 'heading', name: '오늘의 업무 시작' });
      assert.ok(
        (await run.hubRequests()).some((call) => call.action === 'staff-directory'),
        `${role}: the window's hub answered no staff list`,
      );
    } finally {
      await run.close();
    }
  }
});

test('a bare program whose demo hub port was taken first starts again on another', async () => {
  takeNextPick('demo hub');
  const bare = await startBareProgram();
  try {
    assert.equal(bare.takenPorts.length, 1, bare.takenPorts.join('\n'));
    assert.match(bare.takenPorts[0], /^attempt 1: the demo hub port \d+ was taken/);
    assert.equal(bare.exit, null, bare.output());
  } finally {
    await bare.close();
  }
});

test('a start that finds a port taken every time gives up naming each, other failures at once', async () => {
  let calls = 0;
  await assert.rejects(
    onFreePorts(
      ['inspector'],
      async ({ inspector }) => {
        calls += 1;
        throw new PortTaken('inspector', inspector, 'Failed to start remote inspector server');
      },
      { attempts: 3 },
    ),
    (error) => {
      assert.match(error.message, /^no start on free ports in 3 attempts/);
      for (const attempt of [1, 2, 3]) {
        assert.match(error.message, new RegExp(`attempt ${attempt}: the inspector port \\d+ was taken`));
      }
      return true;
    },
  );
  assert.equal(calls, 3);

  calls = 0;
  await assert.rejects(
    onFreePorts(['driver'], async () => {
      calls += 1;
      throw new Error('the display could not start');
    }),
    /^Error: the display could not start$/,
  );
  assert.equal(calls, 1, 'a failure of another kind is not tried again');
});
