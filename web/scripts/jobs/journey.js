// The journey of a run: the flags the start stored in the job row's extra JSON, read
// when a run is shown again after the page lost it.
const flags = ['glossary', 'voice', 'series', 'reviewer', 'bilingual'];

// null when the row has no readable journey object.
export function readJourney(extraText) {
  if (typeof extraText !== 'string' || extraText === '') return null;
  let extra;
  try {
    extra = JSON.parse(extraText);
  } catch {
    return null;
  }
  const journey = extra?.journey;
  if (journey === null || typeof journey !== 'object' || Array.isArray(journey)) return null;
  return Object.fromEntries(flags.map((flag) => [flag, Boolean(journey[flag])]));
}
