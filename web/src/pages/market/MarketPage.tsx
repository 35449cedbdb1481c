import type { PageProps } from '../types';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function MarketPage(_props: PageProps) {
  return <PlaceholderPage title="매장 분석" />;
}
