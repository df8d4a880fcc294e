// Texts of the messages the engine names by catalogue key: errors, phases, assessment
// findings and chapter-detection reasons. The engine's plain text stands in for a key
// that no catalogue holds, so a newer engine never shows a bare key.
import { uiText } from '../shell/i18n.js';

const phaseKeys = {
  starting: 'phase.starting',
  reading_epub: 'phase.readingEpub',
  generating_glossary: 'phase.generatingGlossary',
  ranking_glossary: 'phase.rankingGlossary',
  glossary_fast: 'phase.extractingNamesTerms',
  glossary_register: 'phase.registeringBook',
  glossary_style: 'phase.analyzingVoiceStyle',
  glossary_series: 'phase.carryingOverGlossary',
  translating: 'phase.translatingChapters',
  rebuilding_epub: 'phase.buildingOutput',
  building_polish_batch: 'phase.preparingPolishBatch',
  submitting_batch: 'phase.submittingToProvider',
  batch_submitted: 'phase.batchSubmitted',
  batch_polling: 'phase.waitingForProvider',
  glossary_batch_polling: 'phase.waitingForProvider',
  batch_completed: 'phase.processingResults',
  glossary_batch_completed: 'phase.processingResults',
  fetching_results: 'phase.downloadingResults',
  extracting_markers: 'phase.extractingMarkers',
  finalizing: 'phase.finalizing',
  reinserting: 'phase.applyingTranslations',
  recovery: 'phase.recoveringChapters',
  reviewing_translation: 'phase.reviewingTranslation',
  critic_phase: 'phase.reviewingTranslation',
  reviewing_polish: 'phase.checkingPolishedText',
  polishing: 'phase.polishing',
  translate_done: 'phase.translationCompletePolishing',
  cancelled: 'phase.cancelled',
  interrupted: 'phase.interrupted',
  failed: 'phase.failed',
  complete: 'phase.done',
  done: 'phase.done',
};

export const phaseIds = Object.freeze(Object.keys(phaseKeys));

// Looked up when shown, so that a language changed in place shows as well.
function tableLabel(phase) {
  return typeof phase === 'string' && Object.hasOwn(phaseKeys, phase) ? uiText(phaseKeys[phase]) : null;
}

function lookupValues(params, plain) {
  const values = params !== null && typeof params === 'object' ? params : {};
  return { ...values, defaultValue: plain ?? '' };
}

// With a key: its text, filled from params, else the plain text; without: the plain text.
export function engineMessageText(key, params, plain) {
  if (key) return uiText(key, lookupValues(params, plain));
  return plain ?? null;
}

export function eventErrorText(event) {
  return engineMessageText(event?.error_key, event?.error_params, event?.error);
}

export function eventPhaseLabel(event) {
  if (event?.phase_label_key) {
    return uiText(event.phase_label_key, lookupValues(event.phase_label_params, event.phase_label));
  }
  return tableLabel(event?.phase) ?? event?.phase_label ?? null;
}

export function phaseText(label, phase) {
  if (label) return label;
  if (phase) return tableLabel(phase) ?? phase;
  return uiText('phase.working');
}

export function verdictText(verdict) {
  return uiText(`assess.verdict.${verdict}`);
}

// One finding of the assessment: the keys follow from the finding's own key when the
// engine names none.
export function findingTexts(signal) {
  return {
    title: uiText(signal.title_key || `assess.signal.${signal.key}.title`, lookupValues(signal.params, signal.title)),
    detail: uiText(signal.detail_key || `assess.signal.${signal.key}.detail`, lookupValues(signal.params, signal.detail)),
  };
}

export function findingChapterLine(chapter) {
  const detail = chapter.detail_key
    ? uiText(chapter.detail_key, lookupValues(chapter.detail_params, chapter.detail))
    : chapter.detail;
  return detail ? `${chapter.name} — ${detail}` : chapter.name;
}

export function detectionReasonText(report) {
  return engineMessageText(
    report.monolith_confidence_reason_key,
    report.monolith_confidence_reason_params,
    report.monolith_confidence_reason,
  );
}
