/**
 * Pictures of a design (the shop's logo and a photo): PNG, JPEG or WebP files of
 * at most 8 MiB and 24,000,000 pixels, read within 15 seconds and scaled down
 * to at most 2,400 px on the longer side (logos 1,000 px) before they are kept
 * in the document as data URLs.
 */
import { ClientError } from '../../base/errors';

export const PICTURE_TYPES = ['image/png', 'image/jpeg', 'image/webp'] as const;
export const MAX_PICTURE_BYTES = 8 * 1024 * 1024;
export const MAX_PICTURE_PIXELS = 24_000_000;
export const PICTURE_SIDE = { logo: 1000, photo: 2400 } as const;
export const PICTURE_READ_MS = 15_000;

export const PICTURE_MESSAGES = {
  file: '8MB 이하의 PNG·JPEG·WebP 파일을 선택해주세요.',
  pixels: '그림의 화소 수가 너무 많습니다. 2,400만 화소 이하의 그림을 선택해주세요.',
  unreadable: '그림을 읽지 못했습니다. 다른 PNG·JPEG·WebP 파일을 선택해주세요.',
  slow: '그림을 15초 안에 읽지 못했습니다. 더 작은 파일을 선택해주세요.',
};

/** The refusal of a file by its type and size, or null when it may be read. */
export function pictureFileProblem(file: { type: string; size: number }): string | null {
  if (!(PICTURE_TYPES as readonly string[]).includes(file.type)) return PICTURE_MESSAGES.file;
  if (!Number.isFinite(file.size) || file.size <= 0 || file.size > MAX_PICTURE_BYTES) return PICTURE_MESSAGES.file;
  return null;
}

/** The size a picture is kept at: unchanged when it fits `side`, else scaled so the longer side is `side`. */
export function keptSize(width: number, height: number, side: number): { width: number; height: number } {
  const longer = Math.max(width, height);
  if (longer <= side) return { width, height };
  const factor = side / longer;
  return { width: Math.max(1, Math.round(width * factor)), height: Math.max(1, Math.round(height * factor)) };
}

function withinTime<T>(work: Promise<T>, ms: number): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new ClientError('PICTURE_SLOW', PICTURE_MESSAGES.slow)), ms);
    work.then(
      (value) => (clearTimeout(timer), resolve(value)),
      (error) => (clearTimeout(timer), reject(error)),
    );
  });
}

/** Reads, checks and scales a chosen file; the result is a data URL of the file's own type. */
export async function readPicture(file: File, kind: keyof typeof PICTURE_SIDE): Promise<string> {
  const problem = pictureFileProblem(file);
  if (problem) throw new ClientError('PICTURE_FILE', problem);
  const bitmap = await withinTime(
    createImageBitmap(file).catch(() => {
      throw new ClientError('PICTURE_UNREADABLE', PICTURE_MESSAGES.unreadable);
    }),
    PICTURE_READ_MS,
  );
  try {
    if (bitmap.width * bitmap.height > MAX_PICTURE_PIXELS)
      throw new ClientError('PICTURE_PIXELS', PICTURE_MESSAGES.pixels);
    const size = keptSize(bitmap.width, bitmap.height, PICTURE_SIDE[kind]);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext('2d');
    if (!context) throw new ClientError('PICTURE_UNREADABLE', PICTURE_MESSAGES.unreadable);
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    return canvas.toDataURL(file.type);
  } finally {
    bitmap.close();
  }
}
