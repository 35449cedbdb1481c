import type { PageProps } from '../types';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function CustomersPage(_props: PageProps) {
  return <PlaceholderPage title="고객" />;
}
