/**
 * Test customers ("테스트 고객 정리·복구"): customers made of synthetic test
 * data may be put aside from the customer list and brought back. Putting aside
 * deletes nothing: visits, questionnaires and charts stay with the customer.
 */
import { ClientError } from '../../base/errors';
import { putRecord, type ClinicDatabase } from '../clinicDb';
import { recordChange } from '../sync/outbox';
import { live, str, type AnyRecord, type WriteActor } from './common';
import { isArchived } from './list';

export const TEST_CUSTOMER_MESSAGES = Object.freeze({
  title: '테스트 고객 정리·복구',
  auth: '현재 직원 로그인과 매장을 다시 확인해주세요.',
  notTest: '테스트용 가상정보 고객만 보관할 수 있습니다.',
  missing: '고객을 찾지 못했습니다. 목록을 다시 불러와주세요.',
  none: '보관하거나 복구할 고객을 선택해주세요.',
});

export const archiveQuestion = (count: number) =>
  `선택한 ${count}명이 테스트용 가상정보임을 확인하고 목록에서 보관할까요? 방문·문진·차팅 원본은 삭제하지 않으며 언제든 복구할 수 있습니다. 예약·판매·수납 합계는 별도로 정리해야 합니다.`;
export const restoreQuestion = (count: number) =>
  `선택한 ${count}명을 고객 목록으로 복구할까요? 기존 방문과 차팅 기록을 그대로 사용합니다.`;

/** Whether the customer is made of synthetic test data. */
export const isTestCustomer = (customer: AnyRecord) => customer.synthetic === true;

/** The store's test customers, in the list and put aside. */
export function testCustomers(customers: AnyRecord[], storeId: string): { listed: AnyRecord[]; archived: AnyRecord[] } {
  const own = customers
    .filter((c) => c.storeId === storeId && live(c) && isTestCustomer(c))
    .sort((a, b) => str(a.name).localeCompare(str(b.name), 'ko'));
  return { listed: own.filter((c) => !isArchived(c)), archived: own.filter(isArchived) };
}

/**
 * Puts the chosen test customers aside (`archived` true) or back (false) in one
 * transaction; customers already so are left as they are. Answers how many changed.
 */
export function setTestCustomersArchived(
  db: ClinicDatabase,
  ids: string[],
  archived: boolean,
  context: { actor: WriteActor | null; deviceId: string | null; now?: Date },
): Promise<number> {
  return db.run(['customers', 'syncOutbox', 'syncMeta'], 'readwrite', async (tx) => {
    const actor = context.actor;
    if (!actor || actor.authenticated !== true || !actor.storeId) {
      throw new ClientError('AUTH', TEST_CUSTOMER_MESSAGES.auth);
    }
    if (ids.length === 0) throw new ClientError('INPUT', TEST_CUSTOMER_MESSAGES.none);
    const now = context.now ?? new Date();
    let changed = 0;
    for (const id of ids) {
      const customer = (await tx.objectStore('customers').get(id)) as AnyRecord | undefined;
      if (!customer || !live(customer) || customer.storeId !== actor.storeId) {
        throw new ClientError('NOT_FOUND', TEST_CUSTOMER_MESSAGES.missing);
      }
      if (!isTestCustomer(customer)) throw new ClientError('NOT_TEST', TEST_CUSTOMER_MESSAGES.notTest);
      if (isArchived(customer) === archived) continue;
      const record = await putRecord<AnyRecord>(
        tx,
        'customers',
        {
          ...customer,
          id,
          archived,
          archivedAt: archived ? now.toISOString() : null,
          archivedBy: archived ? actor.id : null,
        },
        { deviceId: context.deviceId, actorStoreId: actor.storeId, now },
      );
      await recordChange(tx, 'customers', record, 'update', actor, context.deviceId, now);
      changed += 1;
    }
    return changed;
  });
}
