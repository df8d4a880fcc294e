// The Names, Terms and Phrases tabs: one row of form elements per entry, read back by
// the attributes that collectGlossaryFromEditor knows.
import { uiText } from '../shell/i18n.js';
import { wireInfoPopover } from '../shell/modals.js';
import { namesMinimum, orderByCount, reaches, repeatedKeys, extraNameCopies, sentTermsCap, storedThreshold, thresholdChoices } from './model.js';
import { area, button, ed, el, input, keyed, select, showStatus, withCounts } from './parts.js';
import { runNameAudit } from './audit.js';
import { afterListChange, badge, filterBox, refreshBlanksLabel, refreshSummary, sizeAreas, sizeChip, tail, updateTail } from './tools.js';

const strings = (value) => (Array.isArray(value) ? value.filter((v) => typeof v === 'string') : []);
const records = (value, key) => (Array.isArray(value) ? value.filter((r) => r && typeof r === 'object' && typeof r[key] === 'string') : []);
const lowerOf = (value) => (typeof value === 'string' ? value.toLowerCase() : '');

function removeX(kind, ariaKey) {
  const x = el('button', 'ge-x', '×');
  x.type = 'button';
  x.dataset.geRemove = kind;
  x.setAttribute('aria-label', uiText(ariaKey));
  return x;
}

function infoButton(ariaKey, hintKey) {
  const wrap = el('span', 'ge-info');
  const info = el('button', 'info-btn', '?');
  info.type = 'button';
  info.setAttribute('aria-label', uiText(ariaKey));
  info.setAttribute('aria-expanded', 'false');
  const popover = el('div', 'info-popover ge-popover');
  popover.hidden = true;
  popover.append(keyed('p', '', hintKey));
  wrap.append(info, popover);
  wireInfoPopover(info, popover, null);
  return wrap;
}

// ---- Names ----

export function nameChip(text, count = null, authored = false) {
  const chip = el('span', 'ge-name-chip');
  const field = input('data-ge-name', '', text, 'glossaryEdit.names.placeholder');
  sizeChip(field);
  chip.append(field);
  if (count !== null) chip.append(badge(count, authored));
  chip.append(removeX('name', 'glossaryEdit.names.remove.aria'));
  return chip;
}

export function namesPanel(glossary) {
  const panel = el('div', 'ge-panel');
  panel.dataset.geTab = 'names';
  panel.append(keyed('h3', 'ge-title', 'glossaryEdit.names.title'));
  if (Array.isArray(glossary.collect_fields) && !glossary.collect_fields.includes('names')) panel.append(keyed('p', 'ge-hint', 'glossaryEdit.names.notCollected'));
  const names = strings(glossary.names);
  const chips = el('div', 'ge-chips');
  chips.dataset.geNames = 'main';
  const rare = tail('names');
  const rareChips = el('div', 'ge-chips');
  rare.append(rareChips);
  panel.append(filterBox(() => [...panel.querySelectorAll('.ge-name-chip')]), chips, rare);
  const dupKeys = repeatedKeys(names);
  const entries = names.map((text) => {
    const key = text.trim();
    return { text, count: withCounts() ? ed.nameCount(key) : null, authored: ed.authored.names.has(key) };
  });
  const mainPart = document.createDocumentFragment();
  const tailPart = document.createDocumentFragment();
  for (const entry of orderByCount(entries, withCounts())) {
    const chip = nameChip(entry.text, entry.count, entry.authored);
    if (dupKeys.has(entry.text.trim().toLowerCase())) {
      chip.classList.add('ge-dup');
      chip.title = uiText('glossaryEdit.dup.nameTitle');
    }
    const folded = withCounts() && !reaches(entry.count, entry.authored, namesMinimum, true);
    (folded ? tailPart : mainPart).append(chip);
  }
  chips.append(mainPart);
  rareChips.append(tailPart);
  updateTail(rare);
  const add = button('ge-add-btn', 'glossaryEdit.names.add', () => {
    const chip = nameChip('');
    chips.append(chip);
    chip.querySelector('input').focus();
    afterListChange();
  });
  const audit = button('ge-add-btn', 'glossaryEdit.audit.btn', () => runNameAudit(audit));
  audit.id = 'ge-audit-names-btn';
  audit.title = uiText('glossaryEdit.audit.btn.title');
  const actions = el('div', 'ge-list-actions');
  actions.append(add, audit);
  const copies = extraNameCopies(names);
  if (copies > 0) {
    const dedupe = el('button', 'ge-add-btn');
    dedupe.type = 'button';
    dedupe.textContent = uiText('glossaryEdit.dup.removeNames', { count: copies });
    dedupe.addEventListener('click', () => {
      const seen = new Set();
      let removed = 0;
      for (const chip of panel.querySelectorAll('.ge-name-chip')) {
        const key = chip.querySelector('input').value.trim();
        if (seen.has(key)) {
          chip.remove();
          removed += 1;
        } else seen.add(key);
      }
      afterListChange();
      showStatus(uiText('glossaryEdit.dup.removed', { count: removed }));
      dedupe.disabled = true;
    });
    actions.append(dedupe);
  }
  panel.append(actions);
  const renderings = records(glossary.name_renderings, 'source');
  ed.shown.renderings = Array.isArray(glossary.name_renderings) && glossary.name_renderings.length > 0;
  if (ed.shown.renderings) panel.append(renderingsSection(renderings));
  return { panel, count: withCounts() ? entries.filter((e) => reaches(e.count, e.authored, namesMinimum, false)).length : names.length };
}

function renderingCard(r = {}) {
  const card = el('div', 'ge-card');
  card.dataset.geNrCard = '';
  const field = (key, name, value) => {
    const label = el('label', 'ge-field');
    label.append(keyed('span', 'ge-field-label', key), input('data-ge-nr', name, value));
    return label;
  };
  const check = (key, name, value) => {
    const label = el('label', 'ge-check');
    const box = el('input');
    box.type = 'checkbox';
    box.setAttribute('data-ge-nr-check', name);
    box.checked = value === true;
    label.append(box, keyed('span', '', key));
    return label;
  };
  const remove = button('ge-link-btn', 'glossary.removeRendering', () => {
    card.remove();
    refreshSummary();
  });
  card.append(
    field('glossaryEdit.rendering.source', 'source', r.source),
    field('glossaryEdit.rendering.target', 'target_rendering', r.target_rendering),
    check('glossaryEdit.rendering.keepLatin', 'keep_latin', r.keep_latin),
    check('glossaryEdit.rendering.translateMeaning', 'translate_meaning', r.translate_meaning),
    field('glossaryEdit.rendering.notes', 'notes', r.notes),
    remove,
  );
  return card;
}

function renderingsSection(renderings) {
  const section = el('section', 'ge-section');
  section.dataset.geNrSection = '';
  const cards = el('div', 'ge-cards');
  for (const r of renderings) cards.append(renderingCard(r));
  const add = button('ge-add-btn', 'glossary.addRendering', () => {
    const card = renderingCard();
    cards.append(card);
    card.querySelector('input').focus();
  });
  section.append(keyed('h4', 'ge-subtitle', 'glossaryEdit.nameRenderings.title'), keyed('p', 'ge-hint', 'glossaryEdit.nameRenderings.hint'), cards, add);
  return section;
}

// ---- Terms ----

export function termRow(t = {}, count = null, authored = false) {
  const row = el('tr', 'ge-term-row');
  row.dataset.geTermRow = '';
  ed.nextOrd += 1;
  row.dataset.geOrd = String(ed.nextOrd);
  const key = el('td', 'ge-term-cell');
  key.append(input('data-ge-term', 'term', t.term, 'glossaryEdit.terms.placeholder'));
  if (count !== null) key.append(badge(count, authored));
  const translation = el('td');
  translation.append(input('data-ge-term', 'suggested_translation', t.suggested_translation, 'glossaryEdit.terms.translationPlaceholder'));
  const note = el('td');
  note.append(area('data-ge-term', 'description', t.description, 'glossaryEdit.terms.notePlaceholder'));
  const end = el('td', 'ge-row-end');
  end.append(removeX('term', 'glossaryEdit.terms.remove.aria'));
  row.append(key, translation, note, end);
  return row;
}

function termsTable() {
  const table = el('table', 'ge-table');
  const head = el('thead');
  const headRow = el('tr');
  for (const key of ['glossaryEdit.terms.colSource', 'glossaryEdit.terms.colTranslation', 'glossaryEdit.terms.colNote']) headRow.append(keyed('th', '', key));
  headRow.append(el('th'));
  head.append(headRow);
  const body = el('tbody');
  table.append(head, body);
  return { table, body };
}

// Loaded terms that reach the model at `min` (unknown counts as 0), capped.
function sentAt(entries, min) {
  return Math.min(entries.filter((e) => reaches(e.count, e.authored, min, false)).length, sentTermsCap);
}

export function termsPanel(glossary) {
  const panel = el('div', 'ge-panel');
  panel.dataset.geTab = 'terms';
  panel.append(keyed('h3', 'ge-title', 'glossaryEdit.terms.title'));
  const terms = records(glossary.terms, 'term');
  const dupKeys = repeatedKeys(terms.map((t) => t.term));
  if (dupKeys.size > 0) panel.append(el('p', 'ge-hint ge-dup-note', uiText('glossaryEdit.dup.termsNote', { count: dupKeys.size })));
  const entries = terms.map((t) => {
    const key = t.term.trim();
    return { t, count: withCounts() ? ed.termCount(key) : null, authored: ed.authored.terms.has(key) };
  });
  ed.shown.threshold = withCounts();
  if (withCounts()) panel.append(thresholdGroup(glossary, entries));
  const main = termsTable();
  main.body.id = 'ge-terms-body';
  const rare = tail('terms');
  const rareTable = termsTable();
  rare.append(rareTable.table);
  const mainPart = document.createDocumentFragment();
  const tailPart = document.createDocumentFragment();
  for (const entry of orderByCount(entries, withCounts())) {
    const row = termRow(entry.t, entry.count, entry.authored);
    if (dupKeys.has(entry.t.term.trim().toLowerCase())) {
      row.classList.add('ge-dup');
      row.title = uiText('glossaryEdit.dup.termTitle');
    }
    const folded = withCounts() && !reaches(entry.count, entry.authored, namesMinimum, true);
    (folded ? tailPart : mainPart).append(row);
  }
  main.body.append(mainPart);
  rareTable.body.append(tailPart);
  const toolbar = el('div', 'ge-toolbar');
  toolbar.append(filterBox(() => [...panel.querySelectorAll('[data-ge-term-row]')]), sortButtons([main.body, rareTable.body]));
  toolbar.hidden = main.body.children.length < 2;
  panel.append(toolbar, blanksOnly(panel), main.table, rare);
  updateTail(rare);
  const add = button('ge-add-btn', 'glossaryEdit.terms.add', () => {
    const row = termRow();
    main.body.append(row);
    row.querySelector('input').focus();
    afterListChange();
  });
  panel.append(add, keyed('p', 'ge-hint', 'glossaryEdit.termsNote'));
  return { panel, count: withCounts() ? sentAt(entries, namesMinimum) : terms.length };
}

function thresholdGroup(glossary, entries) {
  const group = el('div', 'ge-threshold');
  const title = el('div', 'ge-title-row');
  title.append(keyed('h4', 'ge-subtitle', 'glossaryEdit.threshold.title'), infoButton('glossaryEdit.threshold.info.aria', 'glossaryEdit.threshold.untested'));
  const options = thresholdChoices.map((n) => [String(n), uiText('glossaryEdit.threshold.option', { n, count: sentAt(entries, n) })]);
  const choice = select('data-ge-threshold', '', options, String(storedThreshold(glossary)));
  choice.id = 'ge-min-term-occurrences';
  const echo = el('p', 'ge-hint');
  echo.id = 'ge-threshold-echo';
  const writeEcho = () => {
    echo.textContent = uiText('glossaryEdit.threshold.echo', { count: sentAt(entries, Number(choice.value)), stored: entries.length });
  };
  writeEcho();
  choice.addEventListener('change', () => {
    writeEcho();
    refreshBlanksLabel();
    refreshSummary();
  });
  const label = el('label', 'ge-field ge-inline');
  label.append(keyed('span', 'ge-field-label', 'glossaryEdit.threshold.label'), choice);
  group.append(title, label, echo);
  return group;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
const ord = (row) => Number(row.dataset.geOrd);
const blank = (row) => row.querySelector('input[data-ge-term="suggested_translation"]').value.trim() === '';
const sorts = {
  frequency: (a, b) => ord(a) - ord(b),
  alpha: (a, b) => collator.compare(a.querySelector('input[data-ge-term="term"]').value, b.querySelector('input[data-ge-term="term"]').value) || ord(a) - ord(b),
  blanksFirst: (a, b) => Number(blank(b)) - Number(blank(a)) || ord(a) - ord(b),
};

function sortButtons(bodies) {
  const group = el('div', 'ge-sort');
  group.setAttribute('role', 'group');
  const buttons = Object.keys(sorts).map((name) => {
    const b = button('ge-sort-btn', `glossaryEdit.sort.${name}`, () => {
      for (const body of bodies) body.append(...[...body.children].sort(sorts[name]));
      for (const other of buttons) {
        other.classList.toggle('is-active', other === b);
        other.setAttribute('aria-pressed', String(other === b));
      }
    });
    b.dataset.geSort = name;
    b.classList.toggle('is-active', name === 'frequency');
    b.setAttribute('aria-pressed', String(name === 'frequency'));
    return b;
  });
  group.classList.add('ge-terms-sort');
  group.append(...buttons);
  return group;
}

function blanksOnly(panel) {
  const label = el('label', 'ge-check ge-blanks');
  const box = el('input');
  box.type = 'checkbox';
  box.id = 'ge-terms-blanks-only';
  label.append(box, el('span', 'ge-blanks-text'));
  box.addEventListener('change', () => {
    const opened = new Set();
    for (const row of panel.querySelectorAll('[data-ge-term-row]')) {
      const hide = box.checked && !blank(row);
      row.classList.toggle('ge-blank-hidden', hide);
      const inTail = !hide && row.closest('.ge-tail');
      if (inTail && !inTail.open) opened.add(inTail);
    }
    for (const details of opened) details.open = true;
  });
  ed.panels.blanksLabel = label;
  return label;
}

// ---- Phrases ----

const frequencies = [
  ['', '—'],
  ['frequent', 'glossaryEdit.idioms.freq.frequent'],
  ['occasional', 'glossaryEdit.idioms.freq.occasional'],
  ['rare', 'glossaryEdit.idioms.freq.rare'],
];

export function idiomRow(p = {}) {
  const row = el('tr', 'ge-idiom-row');
  row.dataset.geIdiomRow = '';
  if (Object.hasOwn(p, 'notes')) ed.phraseNotes.set(row, p.notes);
  const cell = (...children) => {
    const td = el('td');
    td.append(...children);
    return td;
  };
  const options = frequencies.map(([value, key]) => [value, value === '' ? key : uiText(key)]);
  const end = el('td', 'ge-row-end');
  end.append(removeX('idiom', 'glossaryEdit.idioms.remove.aria'));
  row.append(
    cell(input('data-ge-idiom', 'phrase', p.phrase, 'glossaryEdit.idioms.placeholder')),
    cell(input('data-ge-idiom', 'suggested_translation', p.suggested_translation, 'glossaryEdit.terms.translationPlaceholder')),
    cell(select('data-ge-idiom', 'frequency', options, lowerOf(p.frequency))),
    cell(area('data-ge-idiom', 'context', p.context, 'glossaryEdit.idioms.contextPlaceholder')),
    end,
  );
  return row;
}

export function phrasesPanel(glossary) {
  const panel = el('div', 'ge-panel');
  panel.dataset.geTab = 'phrases';
  const section = el('section', 'ge-section');
  section.dataset.geIdiomSection = '';
  const phrases = records(glossary.idiomatic_phrases, 'phrase');
  const table = el('table', 'ge-table');
  const head = el('thead');
  const headRow = el('tr');
  for (const key of ['glossaryEdit.idioms.colPhrase', 'glossaryEdit.idioms.colTranslation', 'glossaryEdit.idioms.colFrequency', 'glossaryEdit.idioms.colContext']) headRow.append(keyed('th', '', key));
  headRow.append(el('th'));
  head.append(headRow);
  const body = el('tbody');
  for (const p of phrases) body.append(idiomRow(p));
  table.append(head, body);
  const add = button('ge-add-btn', 'glossaryEdit.idioms.add', () => {
    const row = idiomRow();
    body.append(row);
    row.querySelector('input').focus();
  });
  section.append(
    keyed('h3', 'ge-title', 'glossaryEdit.idioms.title'),
    keyed('p', 'ge-hint', 'glossaryEdit.idioms.hint'),
    filterBox(() => [...panel.querySelectorAll('[data-ge-idiom-row]')]),
    table,
    add,
  );
  panel.append(section);
  return { panel, count: phrases.length };
}

// Enter in the last row of a table adds a row after it; in a name chip it adds a chip,
// and Backspace in an empty chip removes it.
export function listKeys(event) {
  if (event.isComposing || event.key === undefined) return;
  const target = event.target;
  if (target.matches?.('input[data-ge-name]')) {
    const chip = target.closest('.ge-name-chip');
    if (event.key === 'Enter') {
      event.preventDefault();
      const next = nameChip('');
      chip.after(next);
      next.querySelector('input').focus();
      afterListChange();
    } else if (event.key === 'Backspace' && target.value === '') {
      event.preventDefault();
      const chips = [...chip.closest('.ge-panel').querySelectorAll('.ge-name-chip')];
      const previous = chips[chips.indexOf(chip) - 1];
      chip.remove();
      previous?.querySelector('input').focus();
      afterListChange();
    }
    return;
  }
  if (event.key !== 'Enter' || event.shiftKey) return;
  const row = target.closest?.('[data-ge-term-row], [data-ge-idiom-row]');
  if (!row || row.nextElementSibling) return;
  event.preventDefault();
  const next = row.matches('[data-ge-term-row]') ? termRow() : idiomRow();
  row.after(next);
  next.querySelector('input').focus();
  afterListChange();
  sizeAreas(next);
}
