// The Voice & style tab: the author's voice, character voices, style examples and the
// cultural references.
import { uiText } from '../shell/i18n.js';
import { area, button, ed, el, input, keyed, labelled, select } from './parts.js';
import { removeWithUndo, sizeAreas } from './tools.js';

const list = (value) => (Array.isArray(value) ? value : []);
const objects = (value) => list(value).filter((r) => r && typeof r === 'object' && !Array.isArray(r));
const lower = (value) => (typeof value === 'string' ? value.toLowerCase() : '');

export function hasVoiceSection(glossary) {
  const profile = glossary.voice_profile;
  return (profile && typeof profile === 'object' && !Array.isArray(profile)) || list(glossary.character_voices).length > 0 || list(glossary.style_examples).length > 0;
}

export function hasVoiceTab(glossary) {
  return hasVoiceSection(glossary) || list(glossary.cultural_notes).length > 0;
}

// One text area per line, each removable with undo, and "+ Add".
function lineList(attr, field, values, placeholderKey) {
  const holder = el('div', 'ge-lines');
  const lines = el('div', 'ge-lines-list');
  if (attr === 'data-ge-vp-list') holder.setAttribute(attr, field);
  const line = (value) => {
    const row = el('div', 'ge-line');
    const text = area(attr === 'data-ge-vp-list' ? 'data-ge-vp-line' : attr, field, value, placeholderKey);
    const x = el('button', 'ge-x', '×');
    x.type = 'button';
    x.dataset.geRemove = 'line';
    x.setAttribute('aria-label', uiText('voiceStyle.chipRemoveAria'));
    row.append(text, x);
    return row;
  };
  for (const value of list(values)) if (typeof value === 'string') lines.append(line(value));
  const add = button('ge-add-btn', 'voiceStyle.addChipBtn', () => {
    const row = line('');
    lines.append(row);
    row.querySelector('textarea').focus();
  });
  holder.append(lines, add);
  return holder;
}

function characterCard(c = {}) {
  const card = el('div', 'ge-card');
  card.dataset.geCvCard = '';
  const gender = select('data-ge-cv', 'gender', ['unknown', 'feminine', 'masculine', 'nonbinary'].map((g) => [g, g]), lower(c.gender));
  const remove = button('ge-link-btn', 'voiceStyle.removeCharacter', () => removeWithUndo(card, card.querySelector('[data-ge-cv="name"]').value.trim()));
  card.append(
    labelled('voiceStyle.cvName', input('data-ge-cv', 'name', c.name)),
    labelled('voiceStyle.cvSpeechTraits', area('data-ge-cv', 'speech_traits', c.speech_traits)),
    labelled('voiceStyle.cvRegister', input('data-ge-cv', 'register', c.register)),
    labelled('voiceStyle.cvGender', gender),
    labelled('voiceStyle.cvSignaturePhrases', lineList('data-ge-cv-phrase', '', c.signature_phrases, 'voiceStyle.phrasePlaceholder')),
    labelled('voiceStyle.cvNotes', area('data-ge-cv', 'notes', c.notes)),
    remove,
  );
  return card;
}

const categories = ['dialogue', 'narration', 'humor', 'description'];

function exampleCard(e = {}) {
  const card = el('div', 'ge-card');
  card.dataset.geSeCard = '';
  const remove = button('ge-link-btn', 'voiceStyle.removeExample', () => card.remove());
  card.append(
    labelled('voiceStyle.seCategory', select('data-ge-se', 'category', categories.map((c) => [c, c]), e.category)),
    labelled('voiceStyle.seSource', area('data-ge-se', 'source_passage', e.source_passage)),
    labelled('voiceStyle.seTranslation', area('data-ge-se', 'exemplary_translation', e.exemplary_translation)),
    labelled('voiceStyle.seWhy', area('data-ge-se', 'why_this_works', e.why_this_works)),
    remove,
  );
  return card;
}

function culturalCard(c = {}) {
  const card = el('div', 'ge-card');
  card.dataset.geCulturalCard = '';
  const remove = button('ge-link-btn', 'glossaryEdit.cultural.remove', () => removeWithUndo(card, card.querySelector('[data-ge-cultural="reference"]').value.trim()));
  card.append(
    labelled('glossaryEdit.cultural.reference', input('data-ge-cultural', 'reference', c.reference)),
    labelled('glossaryEdit.cultural.kind', input('data-ge-cultural', 'category', c.category)),
    labelled('glossaryEdit.cultural.advice', area('data-ge-cultural', 'handling_advice', c.handling_advice)),
    remove,
  );
  return card;
}

function cardList(cards, make, addKey, focusFirst) {
  const holder = el('div', 'ge-cards');
  for (const card of cards) holder.append(card);
  const add = button('ge-add-btn', addKey, () => {
    const card = make();
    holder.append(card);
    if (focusFirst) card.querySelector('input, textarea')?.focus();
    sizeAreas(card);
  });
  const wrap = el('div');
  wrap.append(holder, add);
  return wrap;
}

export function voicePanel(glossary) {
  const panel = el('div', 'ge-panel');
  panel.dataset.geTab = 'voice';
  ed.shown.voiceSection = hasVoiceSection(glossary);
  if (ed.shown.voiceSection) {
    const profile = glossary.voice_profile && typeof glossary.voice_profile === 'object' ? glossary.voice_profile : {};
    const section = el('section', 'ge-section');
    section.dataset.geVoiceSection = '';
    const grid = el('div', 'ge-voice-grid');
    const fields = [
      ['tone', 'voiceStyle.fieldTone'],
      ['register', 'voiceStyle.fieldRegister'],
      ['narrator_pov', 'voiceStyle.fieldNarratorPov'],
      ['sentence_rhythm', 'voiceStyle.fieldSentenceRhythm'],
      ['humor_type', 'voiceStyle.fieldHumorType'],
      ['pacing', 'voiceStyle.fieldPacing'],
    ];
    for (const [field, key] of fields) grid.append(labelled(key, input('data-ge-vp', field, profile[field])));
    section.append(
      keyed('h3', 'ge-title', 'voiceStyle.sectionTitle'),
      keyed('h4', 'ge-subtitle', 'voiceStyle.authorVoice'),
      grid,
      labelled('voiceStyle.signatureDevices', lineList('data-ge-vp-list', 'signature_devices', profile.signature_devices, 'voiceStyle.devicePlaceholder')),
      labelled('voiceStyle.periodMarkers', lineList('data-ge-vp-list', 'period_markers', profile.period_markers, 'voiceStyle.markerPlaceholder')),
      keyed('h4', 'ge-subtitle', 'voiceStyle.characterVoices'),
      cardList(objects(glossary.character_voices).map((c) => characterCard(c)), characterCard, 'voiceStyle.addCharacter', false),
      keyed('h4', 'ge-subtitle', 'voiceStyle.styleExamples'),
      cardList(objects(glossary.style_examples).map((e) => exampleCard(e)), exampleCard, 'voiceStyle.addExample', false),
    );
    panel.append(section);
  }
  const cultural = el('section', 'ge-section');
  cultural.dataset.geCulturalSection = '';
  cultural.append(
    keyed('h3', 'ge-title', 'glossaryEdit.cultural.title'),
    keyed('p', 'ge-hint', 'glossaryEdit.cultural.hint'),
    cardList(objects(glossary.cultural_notes).map((c) => culturalCard(c)), culturalCard, 'glossaryEdit.cultural.add', true),
  );
  panel.append(cultural);
  return { panel };
}

// What the tab holds, as the rewriting rules take it.
export function readVoice(body) {
  const value = (root, selector) => root.querySelector(selector)?.value ?? '';
  const linesOf = (root, selector) => [...root.querySelectorAll(selector)].map((a) => a.value);
  const section = body.querySelector('[data-ge-voice-section]');
  const voice = section
    ? {
        profile: Object.fromEntries([
          ...['tone', 'register', 'narrator_pov', 'sentence_rhythm', 'humor_type', 'pacing'].map((f) => [f, value(section, `[data-ge-vp="${f}"]`)]),
          ...['signature_devices', 'period_markers'].map((f) => [f, linesOf(section, `[data-ge-vp-list="${f}"] [data-ge-vp-line]`)]),
        ]),
        characters: [...section.querySelectorAll('[data-ge-cv-card]')].map((card) => ({
          name: value(card, '[data-ge-cv="name"]'),
          speech_traits: value(card, '[data-ge-cv="speech_traits"]'),
          register: value(card, '[data-ge-cv="register"]'),
          gender: value(card, '[data-ge-cv="gender"]'),
          notes: value(card, '[data-ge-cv="notes"]'),
          signature_phrases: linesOf(card, '[data-ge-cv-phrase]'),
        })),
        examples: [...section.querySelectorAll('[data-ge-se-card]')].map((card) => ({
          category: value(card, '[data-ge-se="category"]'),
          source_passage: value(card, '[data-ge-se="source_passage"]'),
          exemplary_translation: value(card, '[data-ge-se="exemplary_translation"]'),
          why_this_works: value(card, '[data-ge-se="why_this_works"]'),
        })),
      }
    : null;
  const culturalSection = body.querySelector('[data-ge-cultural-section]');
  const cultural = culturalSection
    ? [...culturalSection.querySelectorAll('[data-ge-cultural-card]')].map((card) => ({
        reference: value(card, '[data-ge-cultural="reference"]'),
        category: value(card, '[data-ge-cultural="category"]'),
        handling_advice: value(card, '[data-ge-cultural="handling_advice"]'),
      }))
    : null;
  return { voice, cultural };
}
