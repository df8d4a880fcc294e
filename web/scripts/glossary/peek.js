// A read-only look at the running book's glossary from the progress screen.
import { forwardArrow } from '../shell/format.js';
import { invoke } from '../shell/bridge.js';
import { errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { isMissingGlossary, peekLabel } from './model.js';

const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

const muted = (text) => el('p', 'gp-muted', text);

const voiceFields = [
  ['tone', 'glossaryPeek.voice.tone'],
  ['register', 'glossaryPeek.voice.register'],
  ['narrator_pov', 'glossaryPeek.voice.narrator'],
  ['humor_type', 'glossaryPeek.voice.humor'],
  ['sentence_rhythm', 'glossaryPeek.voice.rhythm'],
  ['pacing', 'glossaryPeek.voice.pacing'],
  ['signature_devices', 'glossaryPeek.voice.devices'],
  ['period_markers', 'glossaryPeek.voice.periodMarkers'],
];

const voiceLists = [
  ['idiomatic_phrases', 'glossaryPeek.idiomaticPhrases'],
  ['character_voices', 'glossaryPeek.characterVoices'],
  ['style_examples', 'glossaryPeek.styleExamples'],
  ['cultural_notes', 'glossaryPeek.culturalNotes'],
];

function section(title, ...children) {
  const part = el('section', 'gp-section');
  part.append(el('h3', 'gp-heading', title), ...children);
  return part;
}

const list = (value) => (Array.isArray(value) ? value : []);

function namesAndTerms(glossary) {
  const parts = [];
  const names = list(glossary.names);
  if (names.length > 0) {
    const chips = el('div', 'gp-chips');
    for (const name of names) chips.append(el('span', 'gp-chip', typeof name === 'string' ? name : JSON.stringify(name)));
    parts.push(section(uiText('glossaryPeek.namesCount', { count: names.length }), chips));
  }
  const terms = list(glossary.terms);
  if (terms.length > 0) {
    const rows = el('ul', 'gp-terms');
    for (const t of terms) {
      const row = el('li', 'gp-term');
      row.append(el('span', 'gp-term-key', typeof t?.term === 'string' ? t.term : JSON.stringify(t)));
      if (typeof t?.description === 'string' && t.description) row.append(' ', el('span', 'gp-term-note', t.description));
      if (typeof t?.suggested_translation === 'string' && t.suggested_translation) row.append(` ${forwardArrow()} `, el('em', 'gp-term-translation', t.suggested_translation));
      rows.append(row);
    }
    parts.push(section(uiText('glossaryPeek.termsCount', { count: terms.length }), rows));
  }
  return parts.length > 0 ? parts : [muted(uiText('glossaryPeek.noNamesOrTerms'))];
}

function voiceAndStyle(glossary) {
  const parts = [];
  const profile = glossary.voice_profile;
  if (profile && typeof profile === 'object' && !Array.isArray(profile)) {
    const grid = el('dl', 'gp-voice');
    for (const [field, key] of voiceFields) {
      const value = profile[field];
      const text = Array.isArray(value) ? value.join(', ') : typeof value === 'string' ? value : '';
      if (!text) continue;
      grid.append(el('dt', '', uiText(key)), el('dd', '', text));
    }
    parts.push(section(uiText('glossaryPeek.voiceProfile'), grid));
  }
  for (const [field, key] of voiceLists) {
    const records = list(glossary[field]);
    if (records.length === 0) continue;
    const items = el('ul', 'gp-list');
    for (const record of records) items.append(el('li', '', peekLabel(field, record)));
    parts.push(section(uiText(key), items));
  }
  return parts.length > 0 ? parts : [muted(uiText('glossaryPeek.noVoiceStyleData'))];
}

const isPreviewRun = () => page.translateViewState.kind.startsWith('preview');

export async function showGlossaryPeek(view) {
  const epubId = page.currentEpubId;
  if (!epubId) return;
  const dialog = byId('glossary-peek-modal');
  const body = byId('glossary-peek-body');
  byId('glossary-peek-title').textContent = uiText(view === 'terms' ? 'glossaryPeek.namesTerms' : 'glossaryPeek.voiceStyle');
  body.replaceChildren(muted(uiText('common.loading')));
  openModal(dialog);
  try {
    const text = await invoke(isPreviewRun() ? 'get_preview_glossary' : 'get_glossary', { epubId });
    const glossary = typeof text === 'string' ? JSON.parse(text) : text;
    const safe = glossary && typeof glossary === 'object' ? glossary : {};
    body.replaceChildren(...(view === 'terms' ? namesAndTerms(safe) : voiceAndStyle(safe)));
  } catch (error) {
    const message = errorText(error);
    body.replaceChildren(
      isMissingGlossary(message) ? muted(uiText('glossaryPeek.noGlossaryAvailable')) : el('p', 'gp-error', uiText('glossaryPeek.couldNotLoad', { error: message })),
    );
  }
}

export function wireGlossaryPeekDialog() {
  const dialog = byId('glossary-peek-modal');
  const close = byId('glossary-peek-close-btn');
  close?.addEventListener('click', () => dialog.close());
  dialog?.addEventListener('click', (event) => {
    if (event.target === dialog) dialog.close();
  });
}

