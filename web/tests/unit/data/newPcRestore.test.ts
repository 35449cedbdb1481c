import { describe, expect, it } from 'vitest';
import { pcAuthority } from './archiveFixtures';
import { failure } from './outcomes';
import { ARCHIVE_COVERAGE, type Archive } from '../../../src/data/archiveFile';
import { NEW_PC_TEXTS, newPcSession, restoreOnNewPc } from '../../../src/data/newPcRestore';

const asset = new Uint8Array([7, 8, 9]);
const TOKEN = 'f'.repeat(64);

function archive(withAuthority = true): Archive {
  return {
    schema: 'QV-CLINIC-ARCHIVE-1',
    id: crypto.randomUUID(),
    edition: 'store',
    createdAt: '2026-12-14T03:00:00.000Z',
    client: {
      format: 'QV-INDEXEDDB-1',
      version: 3,
      storeId: 'STORE-1',
      deviceId: 'pc-1',
      stores: [{ name: 'customers', keyPath: 'id', indexes: [], records: [] }],
    },
    authority: withAuthority ? pcAuthority(asset) : null,
    coverage: { ...ARCHIVE_COVERAGE },
  } as Archive;
}

/** The program's first-run recovery: every call recorded; `fail` names a request step that fails. */
function program(fail: string | null = null) {
  const calls: Array<Record<string, unknown>> = [];
  let tokens = 0;
  const call = async (input: Record<string, unknown>) => {
    calls.push(input);
    if (input.action === 'start') return { token: `${TOKEN.slice(1)}${++tokens}` };
    const request = input.request as { action?: string } | undefined;
    if (request?.action === fail) throw { code: 'ARCHIVE_RESTORE_DIGEST' };
    if (request?.action === 'restore-begin') return { id: 'restore-1' };
    if (request?.action === 'restore-finish') return { id: 'recovery-1' };
    if (request?.action === 'recovery.prepare') return { selection: { id: 'selection-1' } };
    return { ok: true };
  };
  const steps = () => calls.map((c) => (c.action === 'request' ? (c.request as { action: string }).action : c.action));
  return { call, calls, steps };
}

const copy = async () => ({ name: 'quorvane-recovery-x', digest: 'a'.repeat(64) });

describe('restore on a new PC', () => {
  it('restores under one token, checked around the copy, and schedules the switch once', async () => {
    const fake = program();
    const session = newPcSession(fake.call);
    const restored = await restoreOnNewPc(archive(), session, copy);
    expect(restored.prepared).toEqual({ selection: { id: 'selection-1' } });
    expect(fake.steps()).toEqual([
      'start',
      'restore-begin',
      'restore-chunk',
      'restore-finish',
      'verify',
      'verify',
      'recovery.prepare',
    ]);
    const token = fake.calls[1].token;
    expect(fake.calls.slice(1).every((c) => c.token === token)).toBe(true);
    expect(fake.calls[0]).toEqual({ action: 'start', confirmed: true });
    await session.schedule('selection-1');
    expect(fake.calls.at(-1)).toEqual({
      action: 'request',
      token,
      request: { action: 'recovery.schedule', id: 'selection-1', confirmed: true },
    });
    // The token went with the schedule: nothing more is sent under it.
    expect(await failure(() => session.send({ action: 'restore-begin' }))).toMatchObject({
      message: NEW_PC_TEXTS.expired,
    });
    expect(session.active).toBe(false);
  });

  it('refuses what a new PC cannot do before anything is sent', async () => {
    const cases: Array<[string, () => Promise<unknown>, string | Record<string, unknown>]> = [
      [
        'an archive without the hub files',
        () => restoreOnNewPc(archive(false), newPcSession(program().call), copy),
        NEW_PC_TEXTS.authorityRequired,
      ],
      [
        'a request before the start',
        () => newPcSession(program().call).send({ action: 'restore-begin' }),
        NEW_PC_TEXTS.expired,
      ],
      [
        'a return to earlier data',
        () => newPcSession(program().call).send({ action: 'recovery.return', confirmed: true }),
        NEW_PC_TEXTS.scheduleOnly,
      ],
      [
        'a capture of this PC',
        () => newPcSession(program().call).send({ action: 'capture' }),
        NEW_PC_TEXTS.scheduleOnly,
      ],
      [
        'the status, answered here',
        () => newPcSession(program().call).send({ action: 'recovery.status' }),
        { canReturn: false },
      ],
    ];
    for (const [name, action, expected] of cases) {
      if (typeof expected === 'string') expect((await failure(action)).message, name).toBe(expected);
      else expect(await action(), name).toEqual(expected);
    }
  });

  it('ends the session when the restore fails, and a new start ends the earlier one', async () => {
    const fake = program('restore-finish');
    const session = newPcSession(fake.call);
    expect((await failure(() => restoreOnNewPc(archive(), session, copy))).code).toBe('ARCHIVE_RESTORE_DIGEST');
    const token = fake.calls[1].token;
    expect(fake.steps().slice(-2)).toEqual(['release', 'end']);
    expect(fake.calls.at(-1)).toEqual({ action: 'end', token });
    expect(session.active).toBe(false);

    const again = program();
    const second = newPcSession(again.call);
    await second.start();
    await second.start();
    expect(again.steps()).toEqual(['start', 'end', 'start']);
    expect(again.calls[1].token).toBe(`${TOKEN.slice(1)}1`);
  });
});
