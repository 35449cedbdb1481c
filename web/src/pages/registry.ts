/**
 * Every screen the shell can show, loaded on demand. A page lives in
 * `pages/<id>/`; replacing its module here is all it takes to build it out.
 */
import type { ComponentType } from 'preact';
import type { PageId } from '../data/pages';
import type { PageProps } from './types';
import type { ScreenProps } from './screens';

export type PageModule = { default: ComponentType<PageProps> };
export type ScreenModule = { default: ComponentType<ScreenProps> };

export const PAGE_MODULES: Record<PageId, () => Promise<PageModule>> = {
  today: () => import('./today/TodayPage'),
  appointments: () => import('./appointments/AppointmentsPage'),
  customers: () => import('./customers/CustomersPage'),
  chart: () => import('./chart/ChartPage'),
  records: () => import('./records/RecordsPage'),
  benefits: () => import('./benefits/BenefitsPage'),
  receipts: () => import('./receipts/ReceiptsPage'),
  programs: () => import('./programs/ProgramsPage'),
  sales: () => import('./sales/SalesPage'),
  market: () => import('./market/MarketPage'),
  settings: () => import('./settings/SettingsPage'),
};

/** Screens outside the page navigation. */
export const SCREEN_MODULES = {
  signIn: (): Promise<ScreenModule> => import('./signin/SignInScreen'),
  intake: (): Promise<ScreenModule> => import('./intake/IntakeScreen'),
  notices: (): Promise<ScreenModule> => import('./notices/NoticesScreen'),
  phoneAppRecovery: (): Promise<ScreenModule> => import('./settings/PhoneAppRecovery'),
};
