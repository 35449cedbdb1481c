import type { PageProps } from '../types';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function SettingsPage(_props: PageProps) {
  return <PlaceholderPage title="설정" />;
}
