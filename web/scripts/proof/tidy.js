// "Tidy the structure with AI": the one paid action of Proof & Fix. The reader picks a
// model (the translation setup's list, those without a saved key disabled) and the
// chapters to read, sees a rough price, and runs the engine's structure pass with live
// progress; the changed book comes back with one undo step.
import { app } from '../shell/wiring.js';
import { Channel, invoke } from '../shell/bridge.js';
import { errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';
import { page } from '../shell/state.js';
import { providerOfModel } from '../translate/models.js';
import { effectiveRates } from '../translate/prices.js';
import { proofSave, refreshUndoButton, showProofToast, takeChangedBook } from './editing.js';
import { proof, views } from './state.js';
import { costText, paragraphCount, tidyChapters, tidyCost } from './tidy_estimate.js';

export const measuredModel = 'gemini/gemini-3.8-flash';
const storedModelKey = 'tarno.tidyModel';
const partOrder = ['joined', 'demoted', 'promoted', 'verse', 'listitem', 'caption'];

const el = (id) => byId(id);
let wired = false;

// The toast's parts, in their order, each count above 0 in its singular or plural form.
export function doneParts(structure) {
  return partOrder
    .filter((part) => Number(structure?.[part]) > 0)
    .map((part) => uiText(`proof.tidy.part.${part}`, { count: Number(structure[part]) }));
}

function hasKey(provider) {
  return page.providerKeyStatus?.[provider] === true;
}

function fillModels() {
  const select = el('tidy-model');
  select.replaceChildren();
  for (const group of el('model-select')?.querySelectorAll('optgroup') ?? []) {
    const copy = document.createElement('optgroup');
    copy.label = group.label;
    for (const option of group.querySelectorAll('option')) {
      const value = option.value;
      if (!value || value.startsWith('__')) continue;
      const label = option.label || option.textContent || value;
      const shown = value === measuredModel ? uiText('proof.tidy.measured', { label }) : label;
      const item = new Option(shown, value);
      if (!hasKey(providerOfModel(value))) {
        item.textContent = uiText('proof.tidy.noKey', { label: shown });
        item.disabled = true;
      }
      copy.append(item);
    }
    if (copy.children.length) select.append(copy);
  }
  let current = '';
  try {
    current = app.currentTranslateModel() ?? '';
  } catch {
    current = '';
  }
  if (current.startsWith('custom/') && page.providerKeyStatus?.custom !== false) {
    const own = document.createElement('optgroup');
    own.label = uiText('translate.model.customTab');
    own.append(new Option(current.slice('custom/'.length), current));
    select.append(own);
  }
  const enabled = [...select.options].filter((o) => !o.disabled);
  let stored = null;
  try {
    stored = localStorage.getItem(storedModelKey);
  } catch {
    stored = null;
  }
  const chosen =
    enabled.find((o) => o.value === stored) ?? enabled.find((o) => o.value === measuredModel) ?? enabled[0] ?? null;
  select.value = chosen ? chosen.value : '';
  if (!chosen) select.selectedIndex = -1;
}

function fillChapters() {
  const list = el('tidy-chapter-list');
  list.replaceChildren();
  for (const chapter of tidyChapters(proof.chapters)) {
    const row = document.createElement('label');
    row.className = 'tidy-chapter';
    row.title = chapter.name ?? '';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = true;
    box.value = chapter.chapter_id;
    box.dataset.paragraphs = String(paragraphCount(chapter.source_html));
    const name = document.createElement('span');
    name.className = 'tidy-chapter-name';
    name.textContent = chapter.name ?? '';
    const count = document.createElement('span');
    count.className = 'tidy-chapter-count';
    count.textContent = uiText('proof.tidy.paragraphs', { count: Number(box.dataset.paragraphs) });
    row.append(box, name, count);
    list.append(row);
  }
}

function boxes() {
  return [...el('tidy-chapter-list').querySelectorAll('input[type=checkbox]')];
}

function refreshEstimate() {
  const ticked = boxes().filter((b) => b.checked);
  const model = el('tidy-model').value;
  el('tidy-run').disabled = proof.tidyRunning || ticked.length === 0 || !model;
  const estimate = el('tidy-estimate');
  if (ticked.length === 0) {
    estimate.textContent = uiText('proof.tidy.noChapters');
    return;
  }
  const paragraphs = ticked.reduce((sum, b) => sum + Number(b.dataset.paragraphs), 0);
  const rates = model ? effectiveRates(model) : null;
  estimate.textContent = rates
    ? uiText('proof.tidy.estimate', { count: paragraphs, cost: costText(tidyCost(paragraphs, rates)) })
    : uiText('proof.tidy.estimateUnknown', { count: paragraphs });
}

function showWorking(working) {
  el('tidy-question').hidden = working;
  el('tidy-working').hidden = !working;
  el('tidy-cancel').disabled = working;
  el('tidy-run').disabled = working;
}

function wire() {
  if (wired) return;
  wired = true;
  const dialog = el('tidy-dialog');
  el('tidy-model').addEventListener('change', () => {
    try {
      localStorage.setItem(storedModelKey, el('tidy-model').value);
    } catch {
      // Not remembered; the choice still holds for this pass.
    }
    refreshEstimate();
  });
  el('tidy-chapter-list').addEventListener('change', refreshEstimate);
  el('tidy-all').addEventListener('click', () => {
    for (const b of boxes()) b.checked = true;
    refreshEstimate();
  });
  el('tidy-none').addEventListener('click', () => {
    for (const b of boxes()) b.checked = false;
    refreshEstimate();
  });
  el('tidy-cancel').addEventListener('click', () => {
    if (!proof.tidyRunning) dialog.close();
  });
  // While a pass runs the dialog stays: Escape does nothing.
  dialog.addEventListener('cancel', (event) => {
    if (proof.tidyRunning) event.preventDefault();
  });
  el('tidy-run').addEventListener('click', runTidy);
}

export function openTidy() {
  if (proof.tidyRunning || (!proof.root && !proof.epubId)) return;
  wire();
  showWorking(false);
  fillModels();
  fillChapters();
  refreshEstimate();
  openModal(el('tidy-dialog'));
}

async function takePass(reply) {
  const structure = reply.structure ?? {};
  if (Number(structure.changed) > 0) {
    await takeChangedBook(reply, { label: uiText('proof.tidy.undoLabel'), ops: [{ op: 'undo_structure' }] });
    const parts = doneParts(structure);
    showProofToast(
      parts.length ? uiText('proof.tidy.done', { parts: parts.join(', ') }) : uiText('proof.tidy.nothing'),
      { undo: true },
    );
  } else {
    showProofToast(uiText('proof.tidy.nothing'));
  }
  if (reply.structure_warning) {
    showProofToast(uiText('proof.tidy.partial', { error: reply.structure_warning }), { problem: true });
  }
}

async function runTidy() {
  const model = el('tidy-model').value;
  const all = boxes();
  const ticked = all.filter((b) => b.checked);
  if (!model || ticked.length === 0 || proof.tidyRunning) return;
  const chapterIds = ticked.length === all.length ? null : ticked.map((b) => b.value);
  if (!(await proofSave())) return;
  proof.tidyRunning = true;
  showWorking(true);
  el('tidy-working-phase').textContent = uiText('proof.tidy.starting');
  const bar = el('tidy-working-bar');
  bar.max = 100;
  bar.removeAttribute('value');
  const channel = new Channel((tick) => {
    const total = Number(tick?.total) || 0;
    if (total === 0) return;
    bar.max = total;
    bar.value = Number(tick.done) || 0;
    el('tidy-working-phase').textContent = uiText('proof.tidy.working', { done: Number(tick.done) || 0, total });
  });
  try {
    const reply = await invoke('structure_pass', {
      epubId: proof.root ? '' : proof.epubId,
      root: proof.root ?? '',
      model,
      chapterIds,
      channel,
    });
    if (!reply || reply.ok === false) {
      showProofToast(uiText('proof.tidy.failed', { error: reply?.error || 'unknown' }), { problem: true });
    } else {
      await takePass(reply);
    }
  } catch (error) {
    showProofToast(uiText('proof.tidy.failed', { error: errorText(error) }), { problem: true });
  } finally {
    channel.onmessage = () => {};
    proof.tidyRunning = false;
    el('tidy-dialog').close();
    refreshUndoButton();
    views.fillPanel();
  }
}
