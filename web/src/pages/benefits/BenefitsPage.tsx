import type { PageProps } from '../types';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function BenefitsPage(_props: PageProps) {
  return <PlaceholderPage title="이용 혜택" />;
}
