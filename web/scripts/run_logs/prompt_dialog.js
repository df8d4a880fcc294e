// "What the model is told": the instructions the focused run sends, as its prompt
// record holds them.
import { forwardArrow } from '../shell/format.js';
import { invoke } from '../shell/bridge.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { page } from '../shell/state.js';

export const copiedMs = 1500;

function status(text) {
  const line = byId('prompt-modal-status');
  line.textContent = text;
  line.hidden = false;
}

function chip(text, off = false) {
  const span = document.createElement('span');
  span.className = off ? 'prompt-chip is-off' : 'prompt-chip';
  span.textContent = text;
  return span;
}

export function promptChips(record) {
  const chips = [];
  if (record.model) chips.push(chip(String(record.model)));
  if (record.target_language) chips.push(chip(`${forwardArrow()} ${record.target_language}`));
  if (record.intensity) chips.push(chip(uiText('promptmodal.chip.intensity', { intensity: record.intensity })));
  if (record.voice_profile_included) chips.push(chip(uiText('promptmodal.chip.voice_on')));
  else if (record.voice_overridden_by_custom) chips.push(chip(uiText('promptmodal.chip.voice_overridden'), true));
  else chips.push(chip(uiText('promptmodal.chip.voice_off'), true));
  if (record.custom_instructions_included) chips.push(chip(uiText('promptmodal.chip.custom_instructions_on')));
  return chips;
}

export async function openPromptModal() {
  const epubId = page.currentEpubId;
  const dialog = byId('prompt-modal');
  if (!epubId || !dialog) return;
  const polish = page.runViewKind === 'polish';
  byId('prompt-modal-title').textContent = uiText('promptmodal.title');
  byId('prompt-modal-hint').textContent = uiText(polish ? 'promptmodal.hint.polish' : 'promptmodal.hint.translate');
  byId('prompt-modal-meta').replaceChildren();
  byId('prompt-modal-system-wrap').hidden = true;
  status(uiText('common.loading'));
  openModal(dialog);
  let text;
  try {
    text = await invoke(polish ? 'get_polish_prompt' : 'get_translate_prompt', { epubId });
  } catch (error) {
    status(uiText('promptmodal.load_error', { error: String(error?.message ?? error) }));
    return;
  }
  if (text == null) {
    status(uiText(polish ? 'promptmodal.not_ready.polish' : 'promptmodal.not_ready.translate'));
    return;
  }
  let record;
  try {
    record = JSON.parse(text);
  } catch (error) {
    status(uiText('promptmodal.parse_error', { error: error.message }));
    return;
  }
  // A record from an earlier run of the same book: this run has not written its own yet.
  if (record?.job_id && page.focusedJobId && record.job_id !== page.focusedJobId) {
    status(uiText('promptmodal.still_preparing'));
    return;
  }
  byId('prompt-modal-status').hidden = true;
  byId('prompt-modal-meta').replaceChildren(...promptChips(record ?? {}));
  byId('prompt-modal-system').textContent = record?.system_prompt ?? uiText('promptmodal.empty');
  byId('prompt-modal-user').textContent = record?.user_prompt_template ?? uiText('promptmodal.empty');
  byId('prompt-modal-system-wrap').hidden = false;
}

export function wirePromptModal() {
  const dialog = byId('prompt-modal');
  byId('prompt-modal-close')?.addEventListener('click', () => dialog?.close());
  const copy = byId('prompt-copy-btn');
  copy?.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(byId('prompt-modal-system').textContent);
    } catch {
      return;
    }
    copy.textContent = uiText('promptmodal.copied');
    setTimeout(() => {
      copy.textContent = uiText('quality.promptModal.copyBtn');
    }, copiedMs);
  });
}
