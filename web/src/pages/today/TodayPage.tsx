import type { PageProps } from '../types';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function TodayPage(_props: PageProps) {
  return <PlaceholderPage title="오늘의 업무" />;
}
