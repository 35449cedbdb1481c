/** "구매한 결합상품에서 순서·시간 넣기": the chosen customer's bundle purchases, each taken into the program rows at once. */
import { useState } from 'preact/hooks';
import {
  BUNDLE_IMPORT_TEXTS,
  bundleSegmentRows,
  customerBundlePurchases,
  importNotice,
  purchaseLabel,
  type SegmentRow,
} from '../../data/appointments/bundleImport';
import { str, type AnyRecord } from '../../data/customers/common';

export function BundleImport(props: {
  customerId: string;
  storeId: string;
  purchases: AnyRecord[];
  programs: AnyRecord[];
  place: { therapistId: string; roomId: string };
  onRows(rows: SegmentRow[]): void;
}) {
  const [notice, setNotice] = useState<string | null>(null);
  const purchases = props.customerId ? customerBundlePurchases(props.purchases, props.customerId, props.storeId) : [];
  const take = (purchase: AnyRecord) => {
    const result = bundleSegmentRows(purchase, props.programs, props.place);
    if (result.rows.length > 0) props.onRows(result.rows);
    setNotice(importNotice(result));
  };
  return (
    <details class="qv-card" aria-label={BUNDLE_IMPORT_TEXTS.title}>
      <summary>{BUNDLE_IMPORT_TEXTS.title}</summary>
      <p class="qv-muted">{BUNDLE_IMPORT_TEXTS.hint}</p>
      {!props.customerId ? (
        <p class="qv-muted">{BUNDLE_IMPORT_TEXTS.noCustomer}</p>
      ) : purchases.length === 0 ? (
        <p class="qv-muted">{BUNDLE_IMPORT_TEXTS.none}</p>
      ) : (
        <ul class="qv-list">
          {purchases.map((purchase) => (
            <li key={str(purchase.id)}>
              <button type="button" class="qv-list-item" onClick={() => take(purchase)}>
                {purchaseLabel(purchase)}
              </button>
            </li>
          ))}
        </ul>
      )}
      {notice && (
        <p role="status" class="qv-muted">
          {notice}
        </p>
      )}
    </details>
  );
}
