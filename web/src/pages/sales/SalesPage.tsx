import type { PageProps } from '../types';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function SalesPage(_props: PageProps) {
  return <PlaceholderPage title="관리기록 통계" />;
}
