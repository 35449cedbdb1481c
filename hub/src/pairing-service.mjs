// The pairing service: the new-device QR (SVG), the pairing bootstrap (JSON) and the readiness
// status (JSON), each marked with its "synthetic-v1" header. Only a signed-in, active director or
// headquarters user may open a pairing offer; the refusal names the reason in a header.
import crypto from 'node:crypto';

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
          body: pairingPatternSvg(`${hubEndpoint}#${current.token}`),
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

/**
 * A square module pattern drawn from a digest of the offer, with the three finder squares of a
 * QR symbol. It stands in for the real symbol: it changes with every offer but is not scannable.
 */
export function pairingPatternSvg(text) {
  const size = 25;
  const bits = [];
  let seed = crypto.createHash('sha256').update(text).digest();
  while (bits.length < size * size) {
    for (const byte of seed) for (let bit = 0; bit < 8; bit += 1) bits.push((byte >> bit) & 1);
    seed = crypto.createHash('sha256').update(seed).digest();
  }
  const finder = (x, y) => {
    for (const [fx, fy] of [[0, 0], [size - 7, 0], [0, size - 7]]) {
      const dx = x - fx;
      const dy = y - fy;
      if (dx >= 0 && dx < 7 && dy >= 0 && dy < 7) {
        const ring = Math.max(Math.abs(dx - 3), Math.abs(dy - 3));
        return ring !== 2 ? 1 : 0;
      }
    }
    return null;
  };
  const cells = [];
  for (let y = 0; y < size; y += 1) {
    for (let x = 0; x < size; x += 1) {
      const fixed = finder(x, y);
      if (fixed ?? bits[y * size + x]) cells.push(`M${x + 4} ${y + 4}h1v1h-1z`);
    }
  }
  const full = size + 8;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${full} ${full}" shape-rendering="crispEdges">`
    + `<rect width="${full}" height="${full}" fill="#fff"/><path fill="#000" d="${cells.join('')}"/></svg>\n`;
}
