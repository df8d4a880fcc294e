// The page's direction follows the language whose texts it shows.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadTextModules } from './i18n_node.mjs';

test('a stored right-to-left language with its catalogue boots right to left', async () => {
  const world = await loadTextModules({
    stored: 'ar',
    catalogues: { ar: '/assets/ar-test.json' },
    responses: { '/assets/ar-test.json': { status: 200, body: JSON.stringify({ 'common.close': 'إغلاق' }) } },
  });
  try {
    world.i18n.initI18n();
    assert.equal(document.documentElement.lang, 'ar');
    assert.equal(document.documentElement.dir, 'rtl');
  } finally {
    world.restoreConsole();
  }
});
