import type { PageProps } from '../types';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function AppointmentsPage(_props: PageProps) {
  return <PlaceholderPage title="예약" />;
}
