// What a glossary run collects: the three boxes of the What-to-collect dialog, the
// button that opens it and reads out the choice, the notes when names are left out,
// and the demonstration beside the boxes: a sample passage with every entry the
// choice would ask for, and what the glossary stores against what every chapter sends.
import { forwardArrow } from '../shell/format.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { setI18nText, uiText } from '../shell/i18n.js';
import { wireModal } from '../shell/modals.js';
import { paragraphSegments, sampleForms, samplePassage } from './collect_sample.js';
import { collectFieldsValue, storeCollectFields } from './setup_form.js';

// Targets written in another script than the Latin alphabet, by their English name.
export const nonLatinTargets = Object.freeze(new Set([
  'abkhaz', 'amharic', 'arabic', 'armenian', 'assamese', 'bangla', 'bashkir', 'belarusian', 'bengali', 'bulgarian',
  'burmese', 'cambodian', 'cantonese', 'chinese', 'chuvash', 'dari', 'farsi', 'georgian', 'greek', 'gujarati',
  'hebrew', 'hindi', 'japanese', 'kannada', 'kazakh', 'khmer', 'korean', 'kyrgyz', 'lao', 'macedonian',
  'malayalam', 'mandarin', 'mandarin chinese', 'mandarin (simplified)', 'mandarin (traditional)', 'marathi',
  'mongolian', 'myanmar', 'nepali', 'odia', 'oriya', 'panjabi', 'pashto', 'persian', 'punjabi', 'russian', 'rusyn',
  'serbian', 'serbian (cyrillic)', 'simplified chinese', 'sindhi', 'sinhala', 'sinhalese', 'tajik', 'tamil', 'tatar',
  'telugu', 'thai', 'tibetan', 'tigrinya', 'traditional chinese', 'udmurt', 'ukrainian', 'urdu', 'uyghur', 'yiddish',
]));

const boxes = Object.freeze([
  { kind: 'names', id: 'collect-names', short: 'glossary.collect.short.names' },
  { kind: 'terms', id: 'collect-terms', short: 'glossary.collect.short.terms' },
  { kind: 'idioms', id: 'collect-idioms', short: 'glossary.collect.short.idioms' },
]);

const demo = { language: 'sv' };

const ticked = (id) => Boolean(byId(id)?.checked);

export function targetUsesNonLatinScript() {
  return nonLatinTargets.has(String(byId('target-language-select')?.value ?? '').trim().toLowerCase());
}

// The choice counts only while Auto-glossary is ticked and may be changed.
function collectUsable() {
  const toggle = byId('glossary-toggle');
  return Boolean(toggle?.checked && !toggle.disabled);
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// ---- The state of the demonstration ----

// Whether each kind is collected, and how each marked segment of the sample fares:
// "sent" with every chapter, "held" in the glossary only, or "off".
export function demoState({ on, names, terms, idioms, nonLatin, policy }) {
  const collected = { names: on && names, terms: on && terms, idioms: on && idioms };
  const senseCarries = policy !== 'preserve';
  const plainName = collected.names ? (nonLatin ? 'sent' : 'held') : 'off';
  let senseName = plainName;
  if (collected.terms) senseName = senseCarries ? 'sent' : 'held';
  return {
    on,
    nonLatin,
    senseCarries,
    collected,
    marks: {
      name: plainName,
      senseName,
      term: collected.terms ? 'sent' : 'off',
      idiom: collected.idioms ? 'sent' : 'off',
    },
  };
}

function currentDemoState() {
  return demoState({
    on: collectUsable(),
    names: ticked('collect-names'),
    terms: ticked('collect-terms'),
    idioms: ticked('collect-idioms'),
    nonLatin: demo.language === 'ru',
    policy: document.querySelector('input[name="name-policy"]:checked')?.value ?? '',
  });
}

// The box whose count a mark adds to: a name built from ordinary words belongs to the
// terms while terms collect it.
function markKind(kind, state) {
  if (kind === 'term') return 'terms';
  if (kind === 'idiom') return 'idioms';
  if (kind === 'senseName' && state.collected.terms) return 'terms';
  return 'names';
}

// ---- Drawing ----

function drawPassage(state) {
  const text = byId('collect-demo-text');
  const counted = { names: new Set(), terms: new Set(), idioms: new Set() };
  let marks = 0;
  const paragraphs = samplePassage.map((paragraph) => {
    const p = element('p');
    for (const { text: words, kind } of paragraphSegments(paragraph)) {
      const fate = kind ? state.marks[kind] : 'off';
      if (fate === 'off') {
        p.append(words);
        continue;
      }
      const shownAs = kind === 'term' ? 'terms' : kind === 'idiom' ? 'idioms' : 'names';
      p.append(element('mark', `dtk dtk-${fate} dtk-${shownAs}`, words));
      counted[markKind(kind, state)].add(words.toLowerCase());
      marks += 1;
    }
    return p;
  });
  text.replaceChildren(...paragraphs);
  byId('collect-demo-count').textContent = marks
    ? uiText('glossary.collect.demo.highlighted', { count: marks })
    : uiText('glossary.collect.demo.nothing');
  for (const { kind } of boxes) {
    const count = byId(`collect-count-${kind}`);
    if (count) count.textContent = counted[kind].size ? String(counted[kind].size) : '';
  }
}

function entryLine(entry) {
  const line = element('li', 'collect-entry');
  line.append(element('span', 'collect-entry-source', entry.source));
  if (entry.target !== undefined) {
    line.append(element('span', 'collect-entry-arrow', forwardArrow()), element('span', 'collect-entry-target', entry.target));
  }
  return line;
}

// A group: its label, an optional "stays here" tag, and its list.
function group(labelKey, entries, { stays = null, flowing = false } = {}) {
  const box = element('div', 'collect-group');
  const head = element('p', 'collect-group-label', uiText(labelKey));
  if (stays) {
    const tag = element('span', 'collect-stays', uiText('glossary.collect.demo.stays'));
    tag.title = uiText(stays);
    head.append(' ', tag);
  }
  const list = element('ul', flowing ? 'collect-list is-flowing' : 'collect-list');
  list.append(...entries.map(entryLine));
  box.append(head, list);
  return { box, count: entries.length };
}

function drawStation(listId, countId, groups, emptyKey) {
  const list = byId(listId);
  const count = groups.reduce((sum, g) => sum + g.count, 0);
  if (groups.length) list.replaceChildren(...groups.map((g) => g.box));
  else list.replaceChildren(element('p', 'collect-station-empty', uiText(emptyKey)));
  byId(countId).textContent = count
    ? uiText('glossary.collect.demo.entries', { count })
    : uiText('glossary.collect.demo.empty');
}

function drawStations(state) {
  const forms = sampleForms[state.nonLatin ? 'ru' : 'sv'];
  const { collected, marks } = state;
  const kept = [];
  if (collected.names) {
    kept.push(group('glossary.collect.demo.groupNames', forms.names, {
      stays: marks.name === 'held' ? 'glossary.collect.demo.stays.title' : null,
      flowing: true,
    }));
  }
  if (collected.terms || collected.names) {
    const held = marks.senseName === 'held';
    const stays = held ? (collected.terms ? 'glossary.collect.demo.stays.rule' : 'glossary.collect.demo.stays.title') : null;
    kept.push(collected.terms
      ? group('glossary.collect.demo.groupSenseTerms', forms.senseNames, { stays })
      : group('glossary.collect.demo.groupSenseNames', forms.senseNames.map(({ source }) => ({ source })), { stays }));
  }
  if (collected.terms) kept.push(group('glossary.collect.demo.groupTerms', forms.terms));
  if (collected.idioms) kept.push(group('glossary.collect.demo.groupIdioms', forms.idioms));
  drawStation('collect-demo-collected', 'collect-demo-collected-count', kept, 'glossary.collect.demo.emptyCollected');

  const sent = [];
  if (collected.names && state.nonLatin) sent.push(group('glossary.collect.demo.groupNameSpellings', forms.names, { flowing: true }));
  const sentTerms = [...(marks.senseName === 'sent' ? forms.senseNames : []), ...(collected.terms ? forms.terms : [])];
  if (sentTerms.length) sent.push(group('glossary.collect.demo.groupTerms', sentTerms));
  if (collected.idioms) sent.push(group('glossary.collect.demo.groupIdioms', forms.idioms));
  if (state.on && !state.senseCarries) {
    const rule = group('glossary.collect.demo.groupRule', []);
    rule.box.querySelector('ul').append(element('li', 'collect-entry', uiText('glossary.collect.demo.rulePreserve')));
    sent.push({ box: rule.box, count: 1 });
  }
  drawStation('collect-demo-sent', 'collect-demo-sent-count', sent, 'glossary.collect.demo.emptySent');
  const noteKey = !state.on
    ? 'glossary.collect.demo.sentNote.off'
    : state.nonLatin ? 'glossary.collect.demo.sentNote.nonLatin' : 'glossary.collect.demo.sentNote.latin';
  setI18nText(byId('collect-demo-sent-note'), noteKey);
  byId('collect-demo-legend').hidden = !state.on;
}

export function drawCollectDemo() {
  if (!byId('collect-demo-text')) return;
  for (const button of document.querySelectorAll('#collect-demo-target [data-value]')) {
    const active = button.dataset.value === demo.language;
    button.classList.toggle('active', active);
    button.setAttribute('aria-pressed', String(active));
  }
  const state = currentDemoState();
  drawPassage(state);
  drawStations(state);
}

// Only the open dialog shows the sample: opening draws it, and changes redraw it then.
function redrawOpenDemo() {
  if (byId('collect-modal')?.open) drawCollectDemo();
}

// ---- The boxes, the button and the notes ----

export function refreshCollectFields() {
  const usable = collectUsable();
  for (const { id } of boxes) {
    const box = byId(id);
    if (!box) continue;
    box.disabled = !usable;
    box.closest('.collect-field')?.classList.toggle('is-locked', !usable);
  }
  const open = byId('collect-open-btn');
  if (open) open.disabled = !usable;
  const summary = byId('collect-open-summary');
  if (summary) {
    const chosen = boxes.filter(({ id }) => ticked(id)).map(({ short }) => uiText(short));
    summary.textContent = chosen.join(' · ');
  }
  const all = boxes.every(({ id }) => ticked(id));
  const namesOff = !ticked('collect-names');
  const nonLatin = targetUsesNonLatinScript();
  const warning = byId('collect-fields-warning');
  if (warning) {
    warning.textContent = usable && namesOff && nonLatin ? uiText('glossary.collect.note.namesOffNonLatin') : '';
    warning.hidden = warning.textContent === '';
  }
  const note = byId('collect-fields-note');
  if (note) {
    let key = null;
    if (usable && !all) {
      if (namesOff) key = nonLatin ? 'glossary.collect.note.namesOffNonLatin' : 'glossary.collect.note.namesOffLatin';
      else key = 'glossary.collect.note.partial';
    }
    note.textContent = key ? uiText(key) : '';
    note.hidden = key === null;
  }
  redrawOpenDemo();
}

function changeBox(event) {
  // One group at least always stays collected.
  if (boxes.every(({ id }) => !ticked(id))) event.target.checked = true;
  storeCollectFields();
  refreshCollectFields();
  app.refreshSetupPanel();
}

function focusKind(kind) {
  const text = byId('collect-demo-text');
  for (const { kind: each } of boxes) text.classList.toggle(`is-focus-${each}`, each === kind);
}

export function openCollectDialog() {
  demo.language = targetUsesNonLatinScript() ? 'ru' : 'sv';
  drawCollectDemo();
}

export function setCollectDemoLanguage(language) {
  demo.language = language === 'ru' ? 'ru' : 'sv';
  drawCollectDemo();
}

function wireCollectFields() {
  const dialog = byId('collect-modal');
  if (!dialog) return;
  const opener = byId('collect-open-btn');
  // Drawn before the dialog shows, so it never opens on the last choice's sample.
  opener.addEventListener('click', openCollectDialog);
  wireModal(opener, dialog, byId('collect-modal-close'));
  for (const { id } of boxes) byId(id).addEventListener('change', changeBox);
  for (const row of document.querySelectorAll('#collect-fields .collect-field')) {
    row.addEventListener('pointerenter', () => focusKind(row.dataset.kind));
  }
  byId('collect-fields').addEventListener('pointerleave', () => focusKind(null));
  for (const button of document.querySelectorAll('#collect-demo-target [data-value]')) {
    button.addEventListener('click', () => setCollectDemoLanguage(button.dataset.value));
  }
  byId('glossary-toggle')?.addEventListener('change', refreshCollectFields);
  byId('target-language-select')?.addEventListener('change', refreshCollectFields);
  for (const radio of document.querySelectorAll('input[name="name-policy"]')) radio.addEventListener('change', redrawOpenDemo);
  refreshCollectFields();
}

wireCollectFields();
export const provided = {
  refreshCollectFields,
  refreshCollectFieldLocks: refreshCollectFields,
  lockCollectFields: refreshCollectFields,
  collectFieldsSelection: collectFieldsValue,
  targetUsesNonLatinScript,
};

window.__TARNO_COLLECT__ = Object.freeze({ demoState, refreshCollectFields, openCollectDialog, setCollectDemoLanguage, targetUsesNonLatinScript });
