import { describe, expect, it } from 'vitest';
import type { ExchangeDeps } from '../../../src/data/customers/dataRequestProcessing';
import { checkManagedDevices, deviceState, reasonText } from '../../../src/data/customers/dataRequestDevices';
import { EXPECTED, admit, get, hub, process, shop, type Rec } from './dataRequestFixture';

const BINDING = { deviceId: EXPECTED.deviceId, bindingHash: 'sha256:binding' };
const OTHER = { deviceId: 'tablet-1', bindingHash: 'sha256:other' };

/** The fixture hub, owing reports for this PC and a tablet, acknowledging what it is sent. */
function owingHub(
  acknowledge: (report: Rec) => Rec = (report) => ({ ...BINDING, receivedAt: String(report.reportedAt) }),
) {
  const inner = hub();
  const reports: Rec[] = [];
  const devices = (areas: Rec) => ({
    schema: 'customer-managed-devices-v1',
    scope: 'confirmed_managed_devices',
    devices: [{ ...BINDING, name: '매장 PC', platform: 'windows', state: 'x', areas }],
  });
  const deps: ExchangeDeps = {
    ...inner.deps,
    call: async (input) => {
      const answer = (await inner.deps.call(input)) as Rec;
      const data = answer.data as Rec;
      const request = input.request;
      if (request.action === 'report') {
        const report = request.report as Rec;
        reports.push(report);
        return {
          ...answer,
          data: { ...data, acknowledged: acknowledge(report), managedDevices: devices(report.areas as Rec) },
        };
      }
      const owed =
        reports.length === 0
          ? [
              { ...BINDING, areas: ['records', 'appCopies'] },
              { ...OTHER, areas: ['records'] },
            ]
          : [];
      return {
        ...answer,
        data: {
          ...data,
          deviceReportsOwed: owed,
          managedDevices: devices({ records: { state: 'pending', reason: 'not_reported' } }),
        },
      };
    },
  };
  return { deps, sent: inner.sent, reports };
}

describe('customer data requests: device reports', () => {
  it('this PC reports its app database and copies once; another device owes its own', async () => {
    const db = await shop();
    const preview = await admit(db, { kind: 'selected_general', fields: ['phone'] });
    const { deps, sent, reports } = owingHub();
    const summary = await process(db, deps, preview);
    expect(sent.map((r) => r.action)).toEqual(['process', 'report']);
    expect(reports).toEqual([
      expect.objectContaining({
        schema: 'customer-device-result-v1',
        requestId: 'req-1',
        targetHash: preview.targetHash,
        ...BINDING,
        areas: { records: { state: 'applied' }, appCopies: { state: 'applied' } },
      }),
    ]);
    expect(summary.result.connectedDeviceState).toBe('confirmed');
    expect(((summary.result.managedDevices as Rec).devices as Rec[]).map(deviceState)).toEqual(['applied']);
    const stored = (await get(db, 'customerDataRequests', 'req-1'))!;
    expect((stored.result as Rec).deviceReports).toEqual([expect.objectContaining({ deviceId: EXPECTED.deviceId })]);
  });

  it('a target changed here is reported pending with its reason', async () => {
    const db = await shop();
    const preview = await admit(db, { kind: 'selected_general', fields: ['phone'] });
    await db.run('customers', 'readwrite', async (tx) => {
      const store = tx.objectStore('customers');
      await store.put({ ...((await store.get('C1')) as Rec), phone: '010-9999-0000' });
    });
    const { deps, reports } = owingHub();
    const summary = await process(db, deps, preview);
    expect((reports[0].areas as Rec).records).toEqual({ state: 'pending', reason: 'local_changed' });
    expect(summary.result.connectedDeviceState).toBe('unverified');
  });

  it('an acknowledgement for another binding is refused after the clean-up is kept', async () => {
    const db = await shop();
    const preview = await admit(db, { kind: 'selected_general', fields: ['phone'] });
    const { deps } = owingHub(() => ({ ...OTHER }));
    await expect(process(db, deps, preview)).rejects.toMatchObject({ code: 'CUSTOMER_DATA_REQUEST_RECEIPT_INVALID' });
    expect((await get(db, 'customers', 'C1'))!.phone).toBeNull();
    expect(((await get(db, 'customerDataRequests', 'req-1'))!.result as Rec).localCleanup).toMatchObject({
      state: 'applied',
    });
  });

  it.each([
    ['an unknown schema', { schema: 'x', scope: 'confirmed_managed_devices', devices: [] }],
    [
      'too many devices',
      {
        schema: 'customer-managed-devices-v1',
        scope: 'confirmed_managed_devices',
        devices: Array(1001).fill({ deviceId: 'd', areas: {} }),
      },
    ],
    [
      'a device without areas',
      { schema: 'customer-managed-devices-v1', scope: 'confirmed_managed_devices', devices: [{ deviceId: 'd' }] },
    ],
    [
      'a pending area without a known reason',
      {
        schema: 'customer-managed-devices-v1',
        scope: 'confirmed_managed_devices',
        devices: [{ deviceId: 'd', areas: { records: { state: 'pending', reason: 'lost' } } }],
      },
    ],
  ])('managed devices with %s are refused', (_name, value) => {
    expect(() => checkManagedDevices(value)).toThrow(
      expect.objectContaining({ code: 'CUSTOMER_DATA_REQUEST_RECEIPT_INVALID' }),
    );
  });

  it.each([
    [{ records: { state: 'applied' }, appCopies: { state: 'applied' } }, 'applied'],
    [{ records: { state: 'applied' }, appCopies: { state: 'pending', reason: 'local_changed' } }, 'partial'],
    [{ records: { state: 'pending', reason: 'not_reported' } }, 'unverified'],
    [{}, 'unverified'],
  ])('areas %j make the device %s', (areas, state) => {
    expect(deviceState({ areas })).toBe(state);
  });

  it.each([
    ['not_reported', '이 기기의 결과가 아직 도착하지 않음'],
    ['device_unavailable', '등록이 해제된 기기의 자료 확인 필요'],
    ['inspection_incomplete', '자료 확인 필요'],
  ])('reason %s reads %s', (reason, text) => {
    expect(reasonText(reason)).toBe(text);
  });
});
