// Names Proof & Fix works out on the page: where a chapter's picture lies in the book,
// and the file name a book is offered under when it is saved as an EPUB.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { exportFileName, resolvePicturePath } from '../../web/scripts/proof/names.js';

test('a picture path is resolved against the chapter document, decoded first', () => {
  const cases = [
    ['../Images/a.png', 'OEBPS/Text/c1.xhtml', 'OEBPS/Images/a.png'],
    ['/Images/b.png', 'OEBPS/Text/c1.xhtml', 'Images/b.png'],
    ['pic%20one.png', 'OEBPS/Text/c1.xhtml', 'OEBPS/Text/pic one.png'],
    ['./x//y.png', 'OEBPS/c.xhtml', 'OEBPS/x/y.png'],
    ['../../../z.png', 'a/c.xhtml', 'z.png'],
    ['bad%E0%A4%A.png', 'c.xhtml', 'bad%E0%A4%A.png'],
  ];
  for (const [src, href, expected] of cases) assert.equal(resolvePicturePath(src, href), expected, src);
});

test('the offered file name replaces what file systems refuse and keeps 90 characters', () => {
  const cases = [
    ['A/B: C?', 'A-B- C-.epub'],
    ['  ', 'Untitled.epub'],
    ['a\\b*c"d<e>f|g', 'a-b-c-d-e-f-g.epub'],
    [`${'x'.repeat(89)} y`, `${'x'.repeat(89)}.epub`],
  ];
  for (const [title, expected] of cases) assert.equal(exportFileName(title, 'Untitled'), expected, title);
});
