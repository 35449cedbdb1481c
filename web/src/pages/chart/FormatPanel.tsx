/**
 * The formatting of the paragraphs being written (bold, colour, size; the size in
 * points in the PC layout, else in pixels) and the writing templates with the phrases.
 */
import {
  BLOCK_COLORS,
  MAX_SIZE,
  MIN_SIZE,
  pixelsToPoints,
  pointsToPixels,
  type BlockColor,
} from '../../data/chart/document';
import { TEMPLATES } from '../../data/chart/macros';
import { pure } from '../../ui/pure';

const COLOR_NAMES: Readonly<Record<BlockColor, string>> = { ink: '검정', blue: '파랑', red: '빨강' };
const MIN_POINTS = 9;
const MAX_POINTS = 24;

interface Props {
  /** The size of the paragraph at the caret, in pixels. */
  size: number;
  /** Sizes entered in points (the PC layout). */
  points: boolean;
  onBold: () => void;
  onFormat: (change: { color?: BlockColor; size?: number }) => void;
  onTemplate: (text: string) => void;
  onMacros: () => void;
}

const keepSelection = (event: MouseEvent) => event.preventDefault();

/** Drawn again only when one of its props changes (the page gives it handlers that keep their identity). */
export const FormatPanel = pure(function FormatPanel({ size, points, onBold, onFormat, onTemplate, onMacros }: Props) {
  /** A size typed in the field; applied only inside the range. */
  const applySize = (text: string) => {
    const value = Number(text);
    if (!Number.isFinite(value) || text.trim() === '') return;
    if (points) {
      if (value >= MIN_POINTS && value <= MAX_POINTS) onFormat({ size: pointsToPixels(value) });
    } else if (value >= MIN_SIZE && value <= MAX_SIZE) {
      onFormat({ size: value });
    }
  };
  return (
    <>
      <div class="qv-format" aria-label="서식">
        <button type="button" onMouseDown={keepSelection} onClick={onBold}>
          문단 굵게
        </button>
        {(Object.keys(BLOCK_COLORS) as BlockColor[]).map((color) => (
          <button
            key={color}
            type="button"
            class="qv-color"
            style={{ color: BLOCK_COLORS[color] }}
            aria-label={COLOR_NAMES[color]}
            onMouseDown={keepSelection}
            onClick={() => onFormat({ color })}
          >
            ●
          </button>
        ))}
        <label>
          {points ? '글자 크기(pt)' : '글자 크기'}
          <input
            type="number"
            min={points ? MIN_POINTS : MIN_SIZE}
            max={points ? MAX_POINTS : MAX_SIZE}
            step={points ? 0.5 : 1}
            value={points ? pixelsToPoints(size) : size}
            onInput={(event) => applySize((event.target as HTMLInputElement).value)}
            onChange={(event) => applySize((event.target as HTMLInputElement).value)}
          />
        </label>
      </div>
      <div class="qv-templates">
        <h2>관리 기록 틀</h2>
        {TEMPLATES.map((template) => (
          <button key={template.id} type="button" onMouseDown={keepSelection} onClick={() => onTemplate(template.text)}>
            {template.label}
          </button>
        ))}
        <button type="button" onClick={onMacros}>
          문구·매크로
        </button>
      </div>
    </>
  );
});
