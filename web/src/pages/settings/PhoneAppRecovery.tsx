/**
 * The install assistant over a locked window while the data recovery is shown: anyone at the PC
 * may bring the phones' app back, managers also over USB once signed in.
 */
import type { ScreenProps } from '../screens';
import { InstallAssistant } from './InstallAssistant';
import './settings.css';

export default function PhoneAppRecovery(_props: ScreenProps) {
  return (
    <div class="qv-devices">
      <InstallAssistant manager={false} recovery />
    </div>
  );
}
