/** Customer phone numbers: the digits-only form used for lookups and the written form. */
import type { ClinicTransaction } from './clinicDb';
import { customerPhoneKey } from './syncMetaKeys';

export function normalizePhone(phone: string): string {
  return phone.replace(/\D/g, '');
}

/**
 * Eleven digits as 3-4-4, ten digits as 3-3-4 except Seoul's area code 02 (2-4-4),
 * anything else as entered.
 */
export function formatPhone(phone: string): string {
  const digits = normalizePhone(phone);
  if (digits.length === 11) return `${digits.slice(0, 3)}-${digits.slice(3, 7)}-${digits.slice(7)}`;
  if (digits.length === 10 && digits.startsWith('02')) {
    return `${digits.slice(0, 2)}-${digits.slice(2, 6)}-${digits.slice(6)}`;
  }
  if (digits.length === 10) return `${digits.slice(0, 3)}-${digits.slice(3, 6)}-${digits.slice(6)}`;
  return phone;
}

export interface PhoneEntry {
  id: string;
  customerId: string;
  phoneNormalized: string;
  updatedAt: string;
}

export function phoneEntry(customerId: string, phoneNormalized: string, updatedAt: string): PhoneEntry {
  return { id: customerPhoneKey(phoneNormalized), customerId, phoneNormalized, updatedAt };
}

/**
 * Drops the phone lookup entry only when it points at this customer: customers may
 * share a phone, and the entry may already belong to another one.
 */
export async function releaseCustomerPhone(
  tx: ClinicTransaction,
  phoneNormalized: string,
  customerId: string,
): Promise<boolean> {
  const meta = tx.objectStore('syncMeta');
  const key = customerPhoneKey(phoneNormalized);
  const entry = (await meta.get(key)) as PhoneEntry | undefined;
  if (!entry || entry.customerId !== customerId) return false;
  await meta.delete(key);
  return true;
}
