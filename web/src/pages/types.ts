import type { PageId } from '../data/pages';
import type { Role } from '../data/roles';

/** What the shell hands to every page. */
export interface PageProps {
  page: PageId;
  role: Role;
  customer: string | null;
  visit: string | null;
  /** True in a work window. */
  secondary: boolean;
  /** Marks the page as having unsaved changes (asked about before leaving it). */
  setDirty(dirty: boolean): void;
  openPage(page: PageId): void;
  selectCustomer(customer: string | null, visit?: string | null): void;
  /** Switches the window to intake mode, for a customer and an appointment when given. */
  openIntake(customer: string | null, appointment?: string | null): void;
}
