import type { ScreenProps } from '../screens';
import { PlaceholderPage } from '../../ui/PlaceholderPage';

export default function SignInScreen(_props: ScreenProps) {
  return <PlaceholderPage title="로그인" />;
}
