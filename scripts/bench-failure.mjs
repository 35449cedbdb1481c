// What scripts/bench says of a benchmark program that failed: the error's message from its
// output (node prints an uncaught error's message above its stack, so the output's last lines
// are only stack frames), with where it was thrown, or the output's last lines when it printed
// no error.

// An error's first line as node prints it: "Error: …", "TypeError [ERR_X]: …", "AbortError".
const ERROR_LINE = /^[A-Za-z]*(Error|Exception)( \[[^\]]+\])?(:|$)/;
// The most of a message kept (a harness's error may carry a program's whole output).
const MESSAGE_LINES = 40;

/** The failure of a benchmark program whose standard error (or output) is `text`, on one line. */
export function failureText(text) {
  const lines = text.trim().split('\n');
  const first = lines.findIndex((line) => ERROR_LINE.test(line));
  if (first < 0) return lines.slice(-5).join(' | ');
  let end = lines.findIndex((line, i) => i > first && /^\s+at /.test(line));
  if (end < 0) end = lines.length;
  const message = lines.slice(first, Math.min(end, first + MESSAGE_LINES));
  if (end > first + MESSAGE_LINES) message.push(`… (${end - first - MESSAGE_LINES} more lines)`);
  const where = end < lines.length ? [lines[end].trim()] : [];
  return [...message, ...where].join(' | ');
}
