// The pairing service: the new-device QR (SVG), the pairing bootstrap (JSON) and the readiness
// status (JSON), each marked with its "synthetic-v1" header. Only a signed-in, active director or
// headquarters user may open a pairing offer; the refusal names the reason in a header.
import crypto from 'node:crypto';
import { qrSvg } from './qr-code.mjs';

export const PAIRING_QR_PATH = '/desktop-pairing.svg';
export const PAIRING_BOOTSTRAP_PATH = '/desktop-pairing.json';
export const PAIRING_STATUS_PATH = '/desktop-pairing-status.json';
export const PAIRING_MARKER = 'synthetic-v1';
export const PAIRING_OFFER_LIFETIME_MS = 10 * 60 * 1000;
const JSON_TYPE = 'application/json; charset=utf-8';

export function createPairingService({ security, endpointHosts, endpointPort, storeNetworkIncluded, now }) {
  const hubEndpoint = `https://${endpointHosts[0]}:${endpointPort}`;
  let offer = null;

  const currentOffer = (refresh) => {
    if (refresh || offer === null) {
      offer = { token: crypto.randomBytes(24).toString('base64url'), expiresAt: now() + PAIRING_OFFER_LIFETIME_MS };
    }
    return offer;
  };

  const managerRefusal = () => {
    const live = security.activeSession();
    if (!live) return 'AUTH_REQUIRED';
    if (live.member.role !== 'director' && live.member.role !== 'hq') return 'ROLE_NOT_ALLOWED';
    return null;
  };

  const refused = (markerHeader, code) => ({
    status: 403, contentType: JSON_TYPE,
    headers: [[markerHeader, PAIRING_MARKER], ['X-Quorvane-Pairing-Error-Code', code]],
    body: JSON.stringify({ code, ok: false, realCustomerDataAllowed: false, syntheticDataOnly: true }),
  });

  return {
    handle(request) {
      if (request.method !== 'GET') {
        return { status: 405, contentType: JSON_TYPE, body: JSON.stringify({ ok: false, code: 'INVALID_REQUEST' }) };
      }
      const refresh = new URLSearchParams(request.query).get('refresh') === '1';
      if (request.path === PAIRING_STATUS_PATH) {
        return { status: 200, contentType: JSON_TYPE, headers: [['X-Quorvane-Pairing-Service', PAIRING_MARKER]],
          body: JSON.stringify({ hubEndpoint, ready: true, realCustomerDataAllowed: false, syntheticDataOnly: true }) };
      }
      if (request.path === PAIRING_QR_PATH) {
        const refusal = managerRefusal();
        if (refusal) return refused('X-Quorvane-Pairing-QR', refusal);
        const current = currentOffer(refresh);
        if (current.expiresAt <= now()) {
          return { status: 410, contentType: JSON_TYPE, headers: [['X-Quorvane-Pairing-QR', PAIRING_MARKER]],
            body: JSON.stringify({ code: 'PAIRING_QR_EXPIRED', ok: false }) };
        }
        const expiresAt = new Date(current.expiresAt).toISOString();
        return {
          status: 200, contentType: 'image/svg+xml; charset=utf-8',
          headers: [['X-Quorvane-Pairing-QR', PAIRING_MARKER], ['X-Quorvane-Pairing-Expires-At', expiresAt],
            ['X-Quorvane-Hub-Endpoint', hubEndpoint], ['X-Quorvane-Store-Network', storeNetworkIncluded ? 'included' : 'not-included']],
          body: qrSvg(pairingQrText(current.token, hubEndpoint)),
        };
      }
      if (request.path === PAIRING_BOOTSTRAP_PATH) {
        const refusal = managerRefusal();
        if (refusal) return refused('X-Quorvane-Pairing-Bootstrap', refusal);
        const current = currentOffer(refresh || offer?.expiresAt <= now());
        return {
          status: 200, contentType: JSON_TYPE, headers: [['X-Quorvane-Pairing-Bootstrap', PAIRING_MARKER]],
          body: JSON.stringify({ expiresAt: new Date(current.expiresAt).toISOString(), hubEndpoint,
            pairingBootstrap: `qv-pair-v2.${current.token}`, realCustomerDataAllowed: false, syntheticDataOnly: true }),
        };
      }
      return { status: 404, contentType: JSON_TYPE, body: JSON.stringify({ ok: false, code: 'NOT_FOUND' }) };
    },
  };
}

/** The text a tablet scans: the bootstrap token and the hub endpoint it belongs to. */
export function pairingQrText(token, hubEndpoint) {
  return `qv-pair-v2.${token}@${hubEndpoint}`;
}
