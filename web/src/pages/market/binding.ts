/**
 * The central account's binding the market page shows records of: asked once the page opens
 * and again after every exchange pass ("qv-business-updated"). Undefined until it is known, so
 * a section never shows another binding's records meanwhile.
 */
import { useEffect, useState } from 'preact/hooks';
import { currentBinding, type BusinessBinding } from '../../data/business/binding';
import type { ClinicDatabase } from '../../data/clinicDb';
import type { WriteActor } from '../../data/customers/common';
import { canonicalJson } from '../../data/sync/canonical';
import { pageExchange } from '../work/business';

/** A key that changes exactly when the binding does (for effects that reload on it). */
export const bindingKey = (binding: BusinessBinding | undefined) =>
  binding === undefined ? '' : binding === null ? 'local' : canonicalJson(binding);

export function useBusinessBinding(db: ClinicDatabase | null, actor: WriteActor | null): BusinessBinding | undefined {
  const [binding, setBinding] = useState<BusinessBinding | undefined>(undefined);
  useEffect(() => {
    if (!db || !actor) return;
    let live = true;
    const resolve = () =>
      currentBinding(db, actor.storeId, pageExchange(actor.id)).then(
        (found) => live && setBinding((held) => (bindingKey(held) === bindingKey(found) ? held : found)),
        () => live && setBinding(null),
      );
    void resolve();
    window.addEventListener('qv-business-updated', resolve);
    return () => {
      live = false;
      window.removeEventListener('qv-business-updated', resolve);
    };
  }, [db, actor?.id]);
  return binding;
}
