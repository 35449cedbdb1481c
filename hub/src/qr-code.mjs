// The pairing QR code: the symbol comes from the maintained "qrcode" encoder (error correction
// level M, any version, the encoder's choice of segments and of the mask with the lowest
// penalty); this module keeps the hub's own output, a module matrix and an SVG image drawn from it.
import QRCode from 'qrcode';

/** Encodes `text` (UTF-8) and gives the module matrix: rows of booleans, true for dark. */
export function encodeQr(text) {
  let symbol;
  try {
    symbol = QRCode.create(text, { errorCorrectionLevel: 'M' });
  } catch (error) {
    throw new RangeError(`text too long for the pairing QR code: ${error.message}`);
  }
  const { size, data } = symbol.modules;
  return Array.from({ length: size }, (_, y) => Array.from({ length: size }, (_, x) => data[y * size + x] === 1));
}

/** The QR code of `text` as an SVG image with a quiet zone of four modules. */
export function qrSvg(text) {
  const modules = encodeQr(text);
  const full = modules.length + 8;
  const path = [];
  modules.forEach((row, y) => row.forEach((dark, x) => { if (dark) path.push(`M${x + 4} ${y + 4}h1v1h-1z`); }));
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${full} ${full}" shape-rendering="crispEdges">`
    + `<rect width="${full}" height="${full}" fill="#fff"/><path fill="#000" d="${path.join('')}"/></svg>\n`;
}
