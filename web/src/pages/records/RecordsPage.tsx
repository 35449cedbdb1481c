import type { PageProps } from '../types';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function RecordsPage(_props: PageProps) {
  return <PlaceholderPage title="고객 이력" />;
}
