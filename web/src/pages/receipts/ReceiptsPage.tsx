import type { PageProps } from '../types';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function ReceiptsPage(_props: PageProps) {
  return <PlaceholderPage title="수납 장부" />;
}
