// "Part of a series": the books a new one can start its glossary from, grouped in one
// select, the note on what carries over and what the run still reads, and the locks an
// inherited voice profile puts on the voice-and-style option.
import { invoke } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { escapeHtml, languageDisplayName } from '../shell/format.js';
import { setI18nText, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';

// The seeds as the core listed them, asked for once while the page is open.
const series = { seeds: [], loading: null };

const checked = (id) => Boolean(byId(id)?.checked);
const trimmed = (value) => String(value ?? '').trim();
const show = (id, shown) => {
  const element = byId(id);
  if (element) element.hidden = !shown;
};

export function loadSeriesSeeds() {
  series.loading ??= invoke('list_series_seeds', {}).then(
    (seeds) => {
      series.seeds = Array.isArray(seeds) ? seeds : [];
    },
    (error) => {
      console.error('could not list series seeds', error);
      series.seeds = [];
    },
  );
  return series.loading;
}

// A record without the flag counts as carrying a profile.
export const carriesVoice = (seed) => seed?.voice_style !== false;

export function selectedSeriesSeed() {
  const id = byId('series-seed-select')?.value ?? '';
  if (!checked('series-toggle') || !id) return null;
  return series.seeds.find((seed) => seed.epub_id === id) ?? null;
}

export function seriesSeedCarriesVoice() {
  const seed = selectedSeriesSeed();
  return seed !== null && carriesVoice(seed);
}

// The candidates for `target` in their groups, each in the list's order (newest first).
export function seedGroups(seeds, target, author) {
  const language = trimmed(target).toLowerCase();
  const own = trimmed(author).toLowerCase();
  const groups = { sameAuthor: [], other: [], unknownLanguage: [] };
  for (const seed of seeds) {
    const seedLanguage = trimmed(seed.target_language).toLowerCase();
    if (!seedLanguage) groups.unknownLanguage.push(seed);
    else if (seedLanguage !== language) continue;
    else if (own && trimmed(seed.author).toLowerCase() === own) groups.sameAuthor.push(seed);
    else groups.other.push(seed);
  }
  return groups;
}

export function seedOptionText(seed) {
  let text = `${seed.title || seed.epub_id} — ${uiText('glossary.series.rowCounts', { names: seed.names ?? 0, terms: seed.terms ?? 0 })}`;
  if (!carriesVoice(seed)) text += ` · ${uiText('glossary.series.rowNoVoice')}`;
  return text;
}

const groupKeys = [
  ['sameAuthor', 'glossary.series.groupSameAuthor'],
  ['other', 'glossary.series.groupOther'],
  ['unknownLanguage', 'glossary.series.groupUnknownLanguage'],
];

export function fillSeriesSeedSelect() {
  const select = byId('series-seed-select');
  if (!select) return;
  const target = trimmed(byId('target-language-select')?.value);
  const groups = seedGroups(series.seeds, target, page.assessmentReport?.author);
  const remembered = select.value;
  const first = document.createElement('option');
  first.value = '';
  first.textContent = uiText('glossary.series.choose');
  const options = [first];
  for (const [name, key] of groupKeys) {
    if (groups[name].length === 0) continue;
    const group = document.createElement('optgroup');
    group.label = uiText(key);
    for (const seed of groups[name]) {
      const option = document.createElement('option');
      option.value = seed.epub_id;
      option.textContent = seedOptionText(seed);
      group.append(option);
    }
    options.push(group);
  }
  select.replaceChildren(...options);
  const candidates = groupKeys.flatMap(([name]) => groups[name]);
  select.value = candidates.some((seed) => seed.epub_id === remembered) ? remembered : '';
  select.disabled = candidates.length === 0;
  const hint = byId('series-seed-hint');
  if (hint) {
    if (candidates.length > 0) setI18nText(hint, 'glossary.series.hint');
    else if (series.seeds.length === 0) setI18nText(hint, 'glossary.series.noSeeds');
    else {
      // A text with a value: not re-keyed, the next fill writes it again in the language shown.
      hint.removeAttribute('data-i18n');
      hint.textContent = uiText('glossary.series.noSeedsForLanguage', { language: languageDisplayName(target) || target });
    }
  }
  renderSeriesSeedNote();
}

export function setSeriesInheritanceUi(chosen) {
  const seed = chosen ? selectedSeriesSeed() : null;
  const inherited = seed !== null && carriesVoice(seed);
  byId('deep-analysis-option-card')?.classList.toggle('is-locked', inherited);
  byId('deep-analysis-sub')?.classList.toggle('is-locked', inherited);
  const voice = byId('deep-analysis-toggle');
  if (voice) voice.disabled = inherited || page.reusedEpubId != null;
  app.showVoiceModelRow();
  const review = byId('review-before-translate-toggle');
  if (seed && review && !review.disabled) review.checked = true;
  show('series-voice-note', inherited);
  show('series-voice-missing-note', seed !== null && !inherited);
  show('series-review-note', seed !== null);
}

export function renderSeriesSeedNote() {
  const note = byId('series-seed-note');
  const seed = selectedSeriesSeed();
  if (!seed) {
    if (note) {
      note.hidden = true;
      note.replaceChildren();
    }
    setSeriesInheritanceUi(false);
    app.renderGlossarySummary();
    return;
  }
  const language = languageDisplayName(trimmed(byId('target-language-select')?.value));
  const lines = [
    `<strong>${escapeHtml(uiText('glossary.series.carrying', { names: seed.names ?? 0, terms: seed.terms ?? 0, voices: seed.character_voices ?? 0 }))}</strong>`,
    escapeHtml(uiText(checked('glossary-toggle') ? 'glossary.series.readsThisBookToo' : 'glossary.series.readsNothing')),
    escapeHtml(uiText('glossary.series.carryingBody')),
  ];
  if (!trimmed(seed.target_language)) lines.push(`<em>${escapeHtml(uiText('glossary.series.unknownLanguageWarning', { language }))}</em>`);
  if (note) {
    // Every line is escaped above; only the bold and italic tags are markup.
    note.innerHTML = lines.join('<br>');
    note.hidden = false;
  }
  setSeriesInheritanceUi(true);
  app.renderGlossarySummary();
}

// A run on a reused book (or no book) cannot carry a series over.
export function clearSeriesSeed() {
  const toggle = byId('series-toggle');
  if (toggle) toggle.checked = false;
  const select = byId('series-seed-select');
  if (select) select.value = '';
  show('series-sub', false);
  renderSeriesSeedNote();
}

// The row as the picked book allows it; called by the file-picked view.
export function refreshSeriesRow() {
  show('series-sub', checked('series-toggle'));
  if (checked('series-toggle')) fillSeriesSeedSelect();
  else renderSeriesSeedNote();
}

// The target language changed: the candidates change with it.
export function refreshSeriesSeeds() {
  if (checked('series-toggle')) fillSeriesSeedSelect();
}

function afterChoice() {
  app.refreshSetupPanel();
  app.updateStartGate();
  app.refreshReviewBeforeState();
}

async function onToggle() {
  const ticked = checked('series-toggle');
  show('series-sub', ticked);
  if (ticked) {
    await loadSeriesSeeds();
    fillSeriesSeedSelect();
  } else {
    const select = byId('series-seed-select');
    if (select) select.value = '';
    renderSeriesSeedNote();
  }
  afterChoice();
}

export function wireSeriesPicker() {
  byId('series-toggle')?.addEventListener('change', onToggle);
  byId('series-seed-select')?.addEventListener('change', () => {
    renderSeriesSeedNote();
    afterChoice();
  });
  // The note says whether this book is read too.
  byId('glossary-toggle')?.addEventListener('change', () => {
    if (selectedSeriesSeed()) renderSeriesSeedNote();
  });
}

export const provided = {
  selectedSeriesSeed,
  seriesSeedCarriesVoice,
  clearSeriesSeed,
  refreshSeriesRow,
  refreshSeriesSeeds,
};

// For the page and window tests.
window.__TARNO_SERIES__ = Object.freeze({ loadSeriesSeeds, seedGroups, fillSeriesSeedSelect });
