import type { PageProps } from '../types';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function ChartPage(_props: PageProps) {
  return <PlaceholderPage title="차팅" />;
}
