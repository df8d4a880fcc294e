// Bug reports on the page: the settings snapshot the page adds to a report, the
// "Report a bug" section of Settings (generate, preview, copy, save), and the run
// screens' "Copy error report" and "Save diagnostics". The report itself is built and
// redacted by the native core; nothing is sent anywhere.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { currentUiLanguage, uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { app } from '../shell/wiring.js';
import { zoomSteps } from '../shell/zoom.js';
import { polishTemperatureFor, translateTemperatureFor } from '../translate/generation_rules.js';

const flashMs = 2000;

const valueOf = (id) => byId(id)?.value ?? null;
const checked = (id) => byId(id)?.checked === true;
const orNull = (text) => (text == null || text === '' ? null : text);

function translationModel() {
  try {
    return orNull(app.currentTranslateModel());
  } catch {
    return null;
  }
}

async function providersWithKeys() {
  try {
    const answer = await invoke('get_key_statuses');
    // An unreadable key store says nothing about which keys exist.
    if (answer?.unreadable != null) return null;
    return answer?.statuses ?? null;
  } catch {
    return null;
  }
}

// The own endpoint's tuning only: never its address, key or model.
function customEndpointTuning() {
  const endpoint = page.customEndpoint;
  if (!endpoint?.baseUrl) return null;
  return {
    mode: orNull(endpoint.mode),
    timeout_s: orNull(endpoint.timeoutS),
    parallel: orNull(endpoint.parallel),
    max_blocks: orNull(endpoint.maxBlocks),
    retries: orNull(endpoint.retries),
    min_wait_s: orNull(endpoint.minWaitS),
    stream: endpoint.stream === 'on',
    max_tokens: orNull(endpoint.maxTokens),
    reasoning: orNull(endpoint.reasoning),
  };
}

// The user's settings as a report carries them: no key, no endpoint address, no book fact.
export async function bugReportAppState() {
  const model = translationModel();
  const polishModel = valueOf('polish-model-select');
  return {
    target_language: valueOf('target-language-select'),
    translation_model: model,
    polish_model: polishModel,
    glossary_fast_model: orNull(valueOf('glossary-fast-model-select')),
    glossary_style_model: valueOf('glossary-style-model-select'),
    speed_mode: page.translateSpeed,
    polish_enabled: checked('polish-toggle'),
    polish_intensity: valueOf('intensity-select'),
    glossary_mode: checked('glossary-toggle') ? 'auto' : 'off',
    deep_analysis: checked('deep-analysis-toggle'),
    deep_terms: true,
    bilingual_enabled: checked('bilingual-toggle'),
    bilingual_order: document.querySelector('input[name="bilingual-order"]:checked')?.value ?? null,
    translate_temperature: translateTemperatureFor(model ?? ''),
    polish_temperature: polishTemperatureFor(polishModel ?? ''),
    zoom_scale: zoomSteps[page.zoomIndex],
    providers_with_keys: await providersWithKeys(),
    custom_endpoint: customEndpointTuning(),
  };
}

// Read again at each use: the radios may change between generating and saving.
function chosenFormat() {
  return document.querySelector('input[name="bug-format"][value="plaintext"]')?.checked ? 'plaintext' : 'markdown';
}

function flashLabel(button, key, label) {
  button.textContent = uiText(key);
  setTimeout(() => {
    button.textContent = label;
  }, flashMs);
}

function setMessage(text, isError = false) {
  const line = byId('bug-report-msg');
  if (!line) return;
  line.textContent = text;
  line.classList.toggle('error', isError);
}

async function reportFor(jobId, format) {
  return invoke('get_bug_report', { jobId: jobId ?? null, appState: await bugReportAppState(), format });
}

async function jobForReport() {
  if (page.focusedJobId) return page.focusedJobId;
  try {
    return (await invoke('get_recent_job_id')) ?? null;
  } catch {
    return null;
  }
}

async function generateReport() {
  const button = byId('generate-bug-report-btn');
  const preview = byId('bug-report-preview');
  if (!button || !preview) return;
  const label = button.textContent;
  button.disabled = true;
  button.textContent = uiText('report.generating');
  setMessage('');
  try {
    const report = String(await reportFor(await jobForReport(), chosenFormat()));
    preview.value = report;
    preview.hidden = false;
    byId('copy-bug-report-btn').hidden = false;
    byId('save-bug-report-btn').hidden = false;
    const chars = report.length.toLocaleString(currentUiLanguage());
    setMessage(uiText('bugReport.generated', { chars }));
  } catch (error) {
    setMessage(uiText('bugReport.generateFailed', { error: errorText(error) }), true);
  } finally {
    button.disabled = false;
    button.textContent = label;
  }
}

async function copyPreview() {
  const button = byId('copy-bug-report-btn');
  const preview = byId('bug-report-preview');
  if (!button || !preview) return;
  const label = button.textContent;
  try {
    await navigator.clipboard.writeText(preview.value);
    flashLabel(button, 'report.copied', label);
  } catch (error) {
    setMessage(uiText('bugReport.clipboardFailed', { error: errorText(error) }), true);
  }
}

async function savePreview() {
  const contents = byId('bug-report-preview')?.value ?? '';
  if (contents === '') return;
  try {
    const saved = await invoke('save_bug_report', { contents, format: chosenFormat() });
    if (saved === true) setMessage(uiText('bugReport.savedAttach'));
  } catch (error) {
    setMessage(uiText('bugReport.saveFailed', { error: errorText(error) }), true);
  }
}

export function wireBugReportControls() {
  byId('generate-bug-report-btn')?.addEventListener('click', generateReport);
  byId('copy-bug-report-btn')?.addEventListener('click', copyPreview);
  byId('save-bug-report-btn')?.addEventListener('click', savePreview);
}

// The result screen's "Copy error report": failures reach only the debug log.
export async function copyErrorReport() {
  const button = byId('copy-error-report-btn');
  if (!page.focusedJobId || !button) return;
  const label = button.textContent;
  let failure = null;
  try {
    // WebKit lets a page write the clipboard only within the click that asked: the
    // write starts now and takes the report once the core has built it.
    const report = reportFor(page.focusedJobId, 'markdown').then(
      (text) => new Blob([String(text)], { type: 'text/plain' }),
      (error) => {
        failure = error;
        throw error;
      },
    );
    await navigator.clipboard.write([new ClipboardItem({ 'text/plain': report })]);
    flashLabel(button, 'report.copied', label);
  } catch (error) {
    // The command's own error text, not the clipboard's word for it.
    debugLog(`[copy-report] failed: ${errorText(failure ?? error)}`);
  }
}

// The progress screen's "Save diagnostics".
export async function saveProgressReport() {
  const button = byId('progress-report-btn');
  if (!page.focusedJobId || !button) return;
  const label = button.textContent;
  button.disabled = true;
  button.textContent = uiText('report.generating');
  try {
    const contents = await reportFor(page.focusedJobId, 'markdown');
    const saved = await invoke('save_bug_report', { contents, format: 'markdown' });
    button.disabled = false;
    if (saved === true) {
      flashLabel(button, 'report.saved', label);
      return;
    }
  } catch (error) {
    debugLog(`[progress-report] failed: ${errorText(error)}`);
  }
  button.textContent = label;
  button.disabled = false;
}

export const provided = {
  bugReportAppState,
  wireBugReportControls,
  copyErrorReport,
  saveProgressReport,
};
