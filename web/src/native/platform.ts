/** Facts about this page's host that the command families need. */
import { platformOf, type Platform } from '../data/host';
import { hasNativeBridge } from './bridge';

export function currentPlatform(): Platform {
  const userAgent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  return platformOf({ bridgePresent: hasNativeBridge(), userAgent });
}
