/** The printable manual page (`/user-manual.html`), made from the manual document at build time. */
import type { ManualDocument } from './document';

const escape = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

export function manualPageHtml(manual: ManualDocument): string {
  const toc = manual.sections
    .map((section) => `      <li><a href="#${escape(section.id)}">${escape(section.title)}</a></li>`)
    .join('\n');
  const sections = manual.sections
    .map((section) => {
      const steps = section.steps.map((step) => `        <li>${escape(step)}</li>`).join('\n');
      const notes =
        section.notes.length === 0
          ? ''
          : `\n      <aside>\n        <h3>함께 확인하세요</h3>\n        <ul>\n${section.notes
              .map((note) => `          <li>${escape(note)}</li>`)
              .join('\n')}\n        </ul>\n      </aside>`;
      return `    <section id="${escape(section.id)}">
      <h2>${escape(section.title)}</h2>
      <p>${escape(section.summary)}</p>
      <ol>
${steps}
      </ol>${notes}
    </section>`;
    })
    .join('\n');
  return `<!doctype html>
<html lang="ko">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>${escape(manual.title)}</title>
  <link rel="stylesheet" href="./user-manual.css">
</head>
<body>
  <header>
    <h1>${escape(manual.title)}</h1>
    <p>${escape(manual.intro)}</p>
    <p class="edition">${escape(manual.edition)} · 인쇄하거나 PDF로 보관할 수 있습니다.</p>
  </header>
  <nav aria-label="설명서 목차">
    <h2>설명서 목차</h2>
    <ol>
${toc}
    </ol>
  </nav>
  <main>
${sections}
  </main>
</body>
</html>
`;
}

export const MANUAL_PAGE_CSS = `body {
  margin: 0 auto;
  max-width: 820px;
  padding: 24px;
  font-family: 'Noto Sans KR', 'Malgun Gothic', sans-serif, 'Noto Color Emoji';
  line-height: 1.6;
  color: #1f2d3d;
}
h1 { font-size: 1.6rem; margin: 0 0 8px; }
.edition { color: #5a6f86; }
nav { border: 1px solid #dde6ef; border-radius: 8px; padding: 8px 16px; margin: 16px 0; }
nav h2 { font-size: 1rem; margin: 4px 0; }
section { margin: 24px 0; break-inside: avoid; }
section h2 { font-size: 1.2rem; border-bottom: 1px solid #dde6ef; padding-bottom: 4px; }
aside { background: #f4f8fb; border-radius: 8px; padding: 8px 14px; }
aside h3 { font-size: 1rem; margin: 4px 0; }
@media print {
  nav { display: none; }
  a { color: inherit; text-decoration: none; }
}
`;
