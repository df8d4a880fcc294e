// A small PDF written by hand: each page a list of [size, x, y, text] lines in the
// standard Helvetica, which every PDF reader knows without an embedded font.
import { writeFileSync } from 'node:fs';

export function writePdf(file, pages) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  add('<< /Type /Catalog /Pages 2 0 R >>');
  add(''); // the page tree, once its kids are known
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const kids = [];
  for (const lines of pages) {
    const content = lines.map(([size, x, y, text]) => `BT /F1 ${size} Tf ${x} ${y} Td (${text.replace(/[()\\]/g, '\\$&')}) Tj ET`).join('\n');
    const stream = add(`<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${stream} 0 R >>`));
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  writeFileSync(file, out, 'latin1');
}

// A book of `parts` parts, each opening with its heading and running over two pages,
// with page numbers at the foot.
export function bookPages(parts = 2) {
  const body = (from, count) =>
    Array.from({ length: count }, (_, i) => [11, 72, 700 - i * 14, `Line ${from + i} of the story goes on and on across the page width here`]);
  const pages = [];
  for (let p = 0; p < parts; p += 1) {
    pages.push([[20, 72, 740, `Part ${p + 1}`], ...body(p * 50 + 1, 20), [9, 297, 30, String(pages.length + 1)]]);
    pages.push([...body(p * 50 + 21, 30).map(([s, x, y, t]) => [s, x, y + 80, t]), [9, 297, 30, String(pages.length + 1)]]);
  }
  return pages;
}
