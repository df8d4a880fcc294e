// A PDF picked or dropped on the Translate view: the dialog asks what kind of PDF it is
// and whether words broken across line ends are mended by a model, then turns into the
// working panel while the engine converts it; the EPUB made is then picked like any other.
import { Channel, invoke } from '../shell/bridge.js';
import { showDropMessage } from '../shell/drop.js';
import { byId } from '../shell/elements.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { app } from '../shell/wiring.js';
import { setI18nText, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { fileNameOf, loadPickedEpub } from './book.js';

const repairKey = 'tarno.pdfHyphenRepair';
const modelKey = 'tarno.pdfHyphenModel';
const modes = ['book', 'article', 'magazine'];

// Models offered for deciding broken words, with the provider whose key each needs.
export const hyphenModelChoices = [
  { id: 'gemini/gemini-3.1-flash-lite', labelKey: 'pdf.hyphen.opt.geminiFlashLite', provider: 'gemini' },
  { id: 'gemini/gemini-3.8-flash', labelKey: 'pdf.hyphen.opt.gemini38Flash', provider: 'gemini' },
  { id: 'deepseek/deepseek-v4-flash', labelKey: 'pdf.hyphen.opt.deepseekFlash', provider: 'deepseek' },
  { id: 'gpt-5.4-mini', labelKey: 'pdf.hyphen.opt.gptMini', provider: 'openai' },
  { id: 'claude-haiku-4-5-20251001', labelKey: 'pdf.hyphen.opt.haiku', provider: 'anthropic' },
];

const dialog = () => byId('pdf-mode-dialog');
let escapeBlocked = false;

function storageGet(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storageSet(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A full or refused storage only loses the remembered choice.
  }
}

export function renderHyphenModels() {
  const select = byId('pdf-hyphen-model');
  if (!select) return;
  for (const option of select.options) {
    const choice = hyphenModelChoices.find((c) => c.id === option.value);
    if (!choice) continue;
    const label = uiText(choice.labelKey, { model: app.modelOptionLabel(choice.id) });
    option.textContent = page.providerKeyStatus?.[choice.provider] === true ? label : uiText('pdf.hyphen.noKey', { label });
  }
}

function syncModelSelect() {
  byId('pdf-hyphen-model').disabled = !byId('pdf-hyphen-repair').checked;
}

// Resolves {mode, repairHyphens, hyphenModel}, or null when the dialog is closed.
export function askPdfMode(fileName) {
  const box = dialog();
  byId('pdf-mode-filename').textContent = fileName;
  renderHyphenModels();
  const repair = byId('pdf-hyphen-repair');
  const select = byId('pdf-hyphen-model');
  repair.checked = storageGet(repairKey) !== '0';
  const stored = storageGet(modelKey);
  if (stored && [...select.options].some((o) => o.value === stored)) select.value = stored;
  syncModelSelect();
  return new Promise((resolve) => {
    const listeners = [];
    const on = (target, type, handler) => {
      target.addEventListener(type, handler);
      listeners.push(() => target.removeEventListener(type, handler));
    };
    const settle = (value) => {
      for (const off of listeners) off();
      resolve(value);
    };
    on(repair, 'change', syncModelSelect);
    for (const mode of modes) {
      on(byId(`pdf-mode-${mode}`), 'click', () => {
        const choice = { mode, repairHyphens: repair.checked, hyphenModel: select.value };
        storageSet(repairKey, choice.repairHyphens ? '1' : '0');
        storageSet(modelKey, choice.hyphenModel);
        settle(choice);
      });
    }
    on(byId('pdf-mode-cancel'), 'click', () => {
      settle(null);
      if (box.open) box.close();
    });
    on(box, 'close', () => settle(null));
    if (!box.open) box.showModal();
  });
}

export function pdfWorkingBegin(name, repairOn) {
  const box = dialog();
  setI18nText(byId('pdf-mode-title'), 'pdf.working.title');
  setI18nText(byId('pdf-working-privacy'), repairOn ? 'pdf.working.hintRepair' : 'pdf.working.hint');
  byId('pdf-mode-question').hidden = true;
  byId('pdf-mode-footer').hidden = true;
  byId('pdf-mode-working').hidden = false;
  byId('pdf-working-cancel').disabled = false;
  escapeBlocked = true;
  pdfWorkingPhase(uiText('pdf.working.opening', { name }));
  if (!box.open) box.showModal();
}

// Halves up, as the percentage is read.
const wholePercent = (done, total) => Math.floor((done * 100) / total + 0.5);

export function pdfWorkingProgress(done, total) {
  if (!(total > 0)) return;
  const bar = byId('pdf-working-bar');
  bar.value = Math.min(100, wholePercent(done, total));
  byId('pdf-working-count').textContent = `${wholePercent(done, total)}%`;
  byId('pdf-working-phase').textContent =
    done >= total ? uiText('pdf.working.assembling') : uiText('pdf.working.reading', { done, total });
}

export function pdfWorkingPhase(text) {
  byId('pdf-working-bar').removeAttribute('value');
  byId('pdf-working-count').textContent = '';
  byId('pdf-working-phase').textContent = text;
}

export function pdfWorkingEnd() {
  byId('pdf-mode-question').hidden = false;
  byId('pdf-mode-footer').hidden = false;
  byId('pdf-mode-working').hidden = true;
  setI18nText(byId('pdf-mode-title'), 'pdf.mode.title');
  escapeBlocked = false;
  const box = dialog();
  if (box.open) box.close();
}

function convertedLine(path, choice, reply) {
  const n = (key) => reply[key] ?? 0;
  let line = `[pdf] converted ${path} → ${reply.epub_path} (${choice.mode}), ${n('hyphens_repaired')} broken words repaired`;
  line += choice.repairHyphens ? ` via ${choice.hyphenModel}` : ' (repair off)';
  if (n('references_carried')) line += `, ${n('references_carried')} reference blocks carried untranslated`;
  if (n('apparatus_carried')) line += `, ${n('apparatus_carried')} apparatus blocks carried untranslated`;
  line += `, ${n('folios_dropped')} page numbers dropped, ${n('running_heads_dropped')} running heads dropped, ${n('publisher_marks_dropped')} publisher marks dropped`;
  if (n('sections_written')) line += `, cut into ${n('sections_written')} chapters at its own section headings`;
  return line;
}

export async function convertPdfBook(path) {
  const name = fileNameOf(path);
  const choice = await askPdfMode(name);
  if (!choice) return;
  pdfWorkingBegin(name, choice.repairHyphens);
  const channel = new Channel((tick) => pdfWorkingProgress(tick?.done, tick?.total));
  let reply;
  try {
    reply = await invoke('convert_pdf', { pdfPath: path, ...choice, channel });
  } catch (error) {
    pdfWorkingEnd();
    showDropMessage(uiText('pdf.convertFailed', { error: errorText(error) }));
    debugLog(`[pdf] convert_pdf failed for ${path}: ${errorText(error)}`);
    return;
  }
  if (!reply?.ok || !reply.epub_path) {
    const error = reply?.error || 'unknown';
    pdfWorkingEnd();
    showDropMessage(uiText('pdf.convertFailed', { error }));
    debugLog(`[pdf] refused ${path}: ${error}`);
    return;
  }
  debugLog(convertedLine(path, choice, reply));
  pdfWorkingPhase(uiText('pdf.working.checking'));
  await loadPickedEpub(reply.epub_path);
  page.generatedSourceRoot = reply.preview_root ?? null;
  page.generatedSourceTitle = reply.title || name;
  await app.awaitAssessment();
  pdfWorkingEnd();
  if (page.assessmentReport?.is_monolith && !page.detectedChapterCut) await app.detectChaptersAndWait();
  if (reply.preview_root) {
    const receipt = Object.fromEntries(
      ['folios_dropped', 'running_heads_dropped', 'publisher_marks_dropped', 'hyphens_repaired', 'sections_written', 'references_carried', 'apparatus_carried'].map((k) => [k, reply[k] ?? 0]),
    );
    app.openProofForRoot(reply.preview_root, page.generatedSourceTitle, receipt);
  }
}

function wirePdfDialog() {
  const box = dialog();
  if (!box) return;
  // While the engine works, Escape does not close the panel; its Cancel does.
  box.addEventListener('cancel', (event) => {
    if (escapeBlocked) event.preventDefault();
  });
  byId('pdf-working-cancel').addEventListener('click', () => {
    byId('pdf-working-cancel').disabled = true;
    pdfWorkingPhase(uiText('pdf.working.cancelling'));
    invoke('cancel_convert_pdf').catch((error) => debugLog(`[pdf] cancel failed: ${errorText(error)}`));
  });
}

wirePdfDialog();
export const provided = { convertPdfBook, renderHyphenModels };

window.__TARNO_PDF__ = Object.freeze({ askPdfMode, pdfWorkingBegin, pdfWorkingProgress, pdfWorkingPhase, pdfWorkingEnd, hyphenModelChoices });
