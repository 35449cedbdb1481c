import type { PageProps } from '../types';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function ProgramsPage(_props: PageProps) {
  return <PlaceholderPage title="프로그램" />;
}
