// A converted book for the Proof & Fix window tests: an EPUB 3 with one XHTML document
// per chapter (and any further files, such as pictures), zipped as `root/source.epub`.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// chapters: [{title, body}]; extra: {path under the book: text or Buffer}, manifest: more items.
export function writeProofBook(root, { title, uuid, chapters, extra = {}, manifest = '' }) {
  const book = mkdtempSync(join(tmpdir(), 'tarno-proof-book-'));
  const ids = chapters.map((_, i) => `c${i + 1}`);
  const files = {
    mimetype: 'application/epub+zip',
    'META-INF/container.xml':
      '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
    'OEBPS/content.opf': `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:identifier id="id">urn:uuid:${uuid}</dc:identifier><dc:title>${title}</dc:title><dc:language>en</dc:language>
<meta property="dcterms:modified">2026-01-01T00:00:00Z</meta></metadata>
<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
${ids.map((id) => `<item id="${id}" href="Text/${id}.xhtml" media-type="application/xhtml+xml"/>`).join('\n')}${manifest}</manifest>
<spine>${ids.map((id) => `<itemref idref="${id}"/>`).join('')}</spine></package>`,
    'OEBPS/nav.xhtml': `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body><nav epub:type="toc"><ol>${chapters.map((c, i) => `<li><a href="Text/${ids[i]}.xhtml">${c.title}</a></li>`).join('')}</ol></nav></body></html>`,
    ...extra,
  };
  chapters.forEach((c, i) => {
    files[`OEBPS/Text/${ids[i]}.xhtml`] = `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>${c.title}</title></head><body>${c.body}</body></html>`;
  });
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(join(book, name, '..'), { recursive: true });
    writeFileSync(join(book, name), content);
  }
  mkdirSync(root, { recursive: true });
  const epub = join(root, 'source.epub');
  execFileSync('zip', ['-X0', '-q', epub, 'mimetype'], { cwd: book });
  execFileSync('zip', ['-X9', '-q', '-r', epub, 'META-INF', 'OEBPS'], { cwd: book });
  rmSync(book, { recursive: true, force: true });
  return epub;
}
