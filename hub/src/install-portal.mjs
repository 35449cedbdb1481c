// The phone-install portal: while it is open, a phone on the shop's network would fetch the tablet
// app from a page of the hub, reached by scanning a QR code per network the PC is on. This stand-in
// never serves anything beyond loopback, so it keeps the portal's state and hands out the page
// addresses as QR images, as the real service would, without binding them.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { HubError } from './hub-error.mjs';
import { qrSvg } from './qr-code.mjs';

export const PORTAL_LIFETIME_MS = 15 * 60 * 1000;
// The port the portal page would be served on, on each LAN address.
export const PORTAL_PORT = 43185;

/**
 * `hosts` are the LAN addresses the hub was told (the hotspot's last, when given); `packageFolder`
 * holds the installer package's manifest.json and app.apk.
 */
export function createInstallPortal({ security, hosts, hotspotHost, packageFolder, now = Date.now }) {
  let portal = null;
  const closed = () => ({ active: false, expiresAt: null, realCustomerDataAllowed: false, syntheticDataOnly: true, targets: [], versionName: null });
  const current = () => {
    if (portal && portal.expiresAtMs <= now()) portal = null;
    if (!portal) return closed();
    return { active: true, expiresAt: new Date(portal.expiresAtMs).toISOString(), realCustomerDataAllowed: false,
      syntheticDataOnly: true, targets: portal.targets.map((target) => ({ ...target })), versionName: portal.versionName };
  };
  return {
    status: current,
    close() {
      portal = null;
      return closed();
    },
    open() {
      security.requireManager();
      if (hosts.length === 0) throw new HubError('ANDROID_INSTALL_PORTAL_UNAVAILABLE', 503, 'ANDROID_INSTALL_PORTAL_UNAVAILABLE');
      let versionName;
      try {
        const manifest = JSON.parse(fs.readFileSync(path.join(packageFolder, 'manifest.json'), 'utf8'));
        fs.accessSync(path.join(packageFolder, 'app.apk'), fs.constants.R_OK);
        versionName = typeof manifest.versionName === 'string' ? manifest.versionName : null;
      } catch {
        throw new HubError('ANDROID_PACKAGE_UNAVAILABLE', 404, 'ANDROID_PACKAGE_UNAVAILABLE');
      }
      const key = crypto.randomBytes(16).toString('hex');
      let lanCount = 0;
      const targets = hosts.map((host) => {
        const hotspot = host === hotspotHost;
        const url = `http://${host}:${PORTAL_PORT}/android-install/${key}`;
        return {
          id: hotspot ? 'hotspot' : `lan-${++lanCount}`,
          label: hotspot ? 'PC 모바일 핫스팟' : '매장 네트워크',
          networkKind: hotspot ? 'hotspot' : 'regular-lan',
          pageRequests: 0,
          qrImageDataUrl: qrDataUrl(url),
          url,
        };
      });
      portal = { expiresAtMs: now() + PORTAL_LIFETIME_MS, targets, versionName };
      return current();
    },
  };
}

function qrDataUrl(text) {
  return `data:image/svg+xml;base64,${Buffer.from(qrSvg(text), 'utf8').toString('base64')}`;
}
