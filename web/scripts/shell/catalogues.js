// English travels inside the script so the first paint never waits for a fetch;
// every other language is a hashed asset whose URL the build fills in.
import english from '../../locales/en.json' with { type: 'json' };
import catalogueUrls from 'build:catalogue-urls';

export const englishCatalogue = Object.freeze(english);

// The URL of a language's catalogue, or null for a language the build did not ship.
export function catalogueUrl(code) {
  return Object.hasOwn(catalogueUrls, code) ? catalogueUrls[code] : null;
}
