/** Drawing a laid-out design page on a canvas: white page, pictures fitted in their boxes, then the text. */
import { MARGIN, PAGE_WIDTH, type LaidPage } from '../../data/programs/poster';

const pictures = new Map<string, Promise<HTMLImageElement>>();

function picture(src: string): Promise<HTMLImageElement> {
  let loading = pictures.get(src);
  if (!loading) {
    const image = new Image();
    image.src = src;
    loading = image.decode().then(() => image);
    pictures.set(src, loading);
  }
  return loading;
}

/** Draws `page` on `canvas` at `width` × `height` pixels. */
export async function drawPage(canvas: HTMLCanvasElement, page: LaidPage, width: number, height: number) {
  const images = await Promise.all(page.pictures.map((p) => picture(p.src).catch(() => null)));
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const scale = width / PAGE_WIDTH;
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, width, height);
  page.pictures.forEach((box, i) => {
    const image = images[i];
    if (!image) return;
    const fit = Math.min(box.width / image.naturalWidth, box.height / image.naturalHeight);
    const w = image.naturalWidth * fit;
    const h = image.naturalHeight * fit;
    // A photo is centred in its box; a logo keeps to the margin unless the design is centred.
    const left = box.x + (box.kind === 'photo' || box.x !== MARGIN ? (box.width - w) / 2 : 0);
    ctx.drawImage(image, left * scale, (box.y + (box.height - h) / 2) * scale, w * scale, h * scale);
  });
  for (const block of page.blocks) {
    ctx.fillStyle = block.color;
    ctx.textAlign = block.align;
    ctx.font = `${block.weight} ${block.size * scale}px "Noto Sans KR", sans-serif`;
    ctx.fillText(block.text, block.x * scale, block.y * scale);
  }
}

/** The page as a PNG file. */
export async function pagePng(page: LaidPage, width: number, height: number): Promise<Blob> {
  const canvas = document.createElement('canvas');
  await drawPage(canvas, page, width, height);
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('png'))), 'image/png'),
  );
}
