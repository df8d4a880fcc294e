// Imported first by the page script, so every later module may look texts up while it
// is evaluated. The deferred page script runs after parsing, when the body is there.
import { initI18n } from './i18n.js';

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', initI18n, { once: true });
else initI18n();
