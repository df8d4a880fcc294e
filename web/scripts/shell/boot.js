import { englishCatalogue } from './catalogues.js';

// Stand-in until the real text lookup arrives: English only, missing keys keep the markup's text.
function applyStaticTexts(root) {
  for (const element of root.querySelectorAll('[data-i18n]')) {
    const text = englishCatalogue[element.dataset.i18n];
    if (typeof text === 'string') element.textContent = text;
  }
}

export function bootPage() {
  applyStaticTexts(document);
  // Tests and the benchmark wait for this marker.
  document.documentElement.dataset.booted = 'true';
}
