// The side panel of the selected book: cover, badges, the journey of its runs and
// every action for it, in one fixed order.
import { invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { revealButtonLabel, revealInFileManager } from '../shell/desktop.js';
import { byId } from '../shell/elements.js';
import { app } from '../shell/wiring.js';
import { answersInWords, isBuilt } from '../shell/not_built.js';
import { backArrow, formatMoney, forwardArrow, languageDisplayName } from '../shell/format.js';
import { uiText } from '../shell/i18n.js';
import { page } from '../shell/state.js';
import { badges, failureNote, progressBlock, titleOf, uploadDate } from './book_parts.js';
import { coverElement, loadCoverNow } from './covers.js';
import { confirmDeleteBook, openBookDetails } from './details.js';
import { bookAmounts, modelLabel, moneyText } from './records.js';
import { reuseLibraryBook } from './reuse.js';
import { lib } from './state.js';


export const actionOrder = [
  'show_run',
  'recover',
  'resume_translation',
  'resume_polish',
  'continue_translation',
  'continue_full_translation',
  'reveal_polished',
  'reveal',
  'send_ereader',
  'polish_book',
  'compare',
  'glossary',
  'chapters',
  'details',
  'delete',
];

const previewLike = new Set(['preview', 'glossary', 'draft']);
const secondaryPrimaries = ['reveal_polished', 'reveal', 'send_ereader', 'polish_book'];

const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

function actionStatus(text) {
  const line = byId('library-action-status');
  if (!line) return;
  line.textContent = text;
  line.hidden = !text;
}

// An action whose page feature is not part of the build asks its command, whose
// answer says that it is not available yet; the answer is shown in the panel.
async function featureOrCommand(open, featureArgs, command, commandArgs) {
  // A feature not built yet says so itself where it can; else its command's answer does.
  if (isBuilt(open) || answersInWords(open)) return open(...featureArgs);
  try {
    await invoke(command, commandArgs);
    actionStatus('');
  } catch (error) {
    actionStatus(errorText(error));
  }
}

async function admitted(book) {
  if (!isBuilt(app.admitRunForBook)) return !page.activeRuns.has(book.epub_id);
  return (await app.admitRunForBook(book.epub_id)) !== false;
}

// The edit-glossary action, also the door from Compare & Edit.
export async function openLibraryGlossary(book) {
  if (await admitted(book)) await featureOrCommand(app.openGlossaryEditorForBook, [book], 'get_glossary', { epubId: book.epub_id });
}

async function reuse(book) {
  if (await admitted(book)) await reuseLibraryBook(book);
}

function sendableFile(book) {
  if (book.polished && book.polish_output_path) return book.polish_output_path;
  return book.status === 'completed' ? book.output_path : null;
}

// The actions offered for a book, in the fixed order: [{id, label, title, paid, danger, primary, run}].
export function bookActions(book) {
  const s = book.status;
  const run = page.activeRuns.get(book.epub_id);
  const running = s === 'in_progress';
  const cancelledRecoverable = s === 'cancelled' && book.recoverable;
  const list = [];
  const add = (id, label, runIt, extra = {}) => list.push({ id, label, run: runIt, title: '', paid: false, danger: false, primaryKind: false, ...extra });
  if (running && run) add('show_run', uiText('library.action.show_run'), () => app.focusRun(run.job_id), { primaryKind: true });
  if (s === 'cancelled' || s === 'interrupted') {
    if (book.continue_kind === 'polish') {
      add('resume_polish', uiText('library.action.resume_polish'), () => app.openPolishForBook(book.epub_id, titleOf(book)), { primaryKind: !cancelledRecoverable });
    } else {
      add('resume_translation', uiText('library.action.resume_translation'), () => reuse(book), { primaryKind: !cancelledRecoverable });
    }
  }
  if (s === 'glossary') add('continue_translation', uiText('library.action.continue_translation'), () => reuse(book), { primaryKind: true });
  if (s === 'preview') add('continue_full_translation', uiText('library.action.continue_full_translation'), () => reuse(book), { primaryKind: true });
  if (book.recoverable) {
    const title = s === 'cancelled' ? uiText('library.action.recover.title_cancelled') : book.error || uiText('library.action.recover.title_default');
    add('recover', uiText('library.action.recover'), () => recover(book), { paid: true, primaryKind: true, title });
  }
  if (book.polished && book.polish_output_path) {
    add('reveal_polished', uiText('library.action.show_polished'), () => revealInFileManager(book.polish_output_path), { title: book.polish_output_path });
  }
  if (s === 'completed' && book.output_path && book.output_path !== book.polish_output_path) {
    add('reveal', revealButtonLabel(), () => revealInFileManager(book.output_path), { title: book.output_path });
  }
  if (lib.sendToEreader && sendableFile(book)) {
    add('send_ereader', uiText('library.action.send_ereader'), () => featureOrCommand(app.openSendEreader, [book], 'ereader_send_status', {}), {
      title: uiText('library.action.send_ereader.title'),
    });
  }
  if (s === 'completed') {
    add('polish_book', uiText('library.action.polish_book'), () => app.openPolishForBook(book.epub_id, titleOf(book)), { paid: true });
  }
  if (!running) {
    if (previewLike.has(s)) {
      add('compare', uiText('library.action.proof'), () => featureOrCommand(app.openProofForBook, [book], 'get_source_preview', { root: book.epub_id }));
    } else {
      add('compare', uiText('library.action.compare_versions'), () => featureOrCommand(app.openCompareForBook, [book.epub_id, titleOf(book)], 'get_polish_comparison', { epubId: book.epub_id }), {
        title: uiText('library.action.compare_versions.title'),
      });
    }
  }
  if (book.has_glossary || !running) {
    add('glossary', uiText(book.has_glossary ? 'library.action.edit_glossary' : 'library.action.write_glossary'), () => openLibraryGlossary(book));
  }
  if (!previewLike.has(s) && !running) add('chapters', uiText('library.action.chapters'), () => reuse(book));
  add('details', uiText('library.action.details'), () => openBookDetails(book));
  // Deleting the folder under a running engine job would lose or corrupt its output.
  if (!running && !run) {
    add('delete', uiText('library.action.delete_book'), () => confirmDeleteBook(book.epub_id, book.title), { danger: true, title: uiText('library.action.delete_book.title') });
  }
  list.sort((a, b) => actionOrder.indexOf(a.id) - actionOrder.indexOf(b.id));
  const primary = list.find((a) => a.primaryKind) ?? list.find((a) => secondaryPrimaries.includes(a.id));
  for (const action of list) action.primary = action === primary;
  return list;
}

async function recover(book) {
  if (!(await admitted(book))) return;
  if (isBuilt(app.openRecoverDialog)) {
    app.openRecoverDialog(book);
    return;
  }
  actionStatus(uiText('library.action.notReady'));
}

function journeyStep(label, sub, amount) {
  const step = el('div', 'lib-journey-step');
  const head = el('div', 'lib-journey-head');
  head.append(el('span', 'lib-journey-label', label));
  if (amount) head.append(el('span', 'lib-journey-money', amount));
  step.append(head);
  if (sub) step.append(el('div', 'lib-journey-sub', sub));
  return step;
}

function journey(book) {
  const box = el('div', 'lib-journey');
  const amounts = bookAmounts(book);
  const run = page.activeRuns.get(book.epub_id);
  let steps = 0;
  if (amounts.translation || book.translate_model) {
    let label = uiText('library.journey.translated');
    if (book.target_language) label += ` ${forwardArrow()} ${languageDisplayName(book.target_language)}`;
    const model = book.translate_model_label || modelLabel(book.translate_model);
    box.append(journeyStep(label, [model, uploadDate(book)].filter(Boolean).join(' · '), moneyText(amounts.translation)));
    steps++;
  }
  if (amounts.polish || book.polish_model) {
    const model = book.polish_count > 1 ? uiText('library.money.polish.title_latest_of', { count: book.polish_count }) : book.polish_model_label || modelLabel(book.polish_model);
    box.append(journeyStep(`✦ ${uiText('library.journey.polished')}`, model, moneyText(amounts.polish)));
    steps++;
  }
  if (amounts.glossaryOnly || book.glossary_only_model) {
    box.append(journeyStep(uiText('library.money.glossary'), modelLabel(book.glossary_only_model), moneyText(amounts.glossaryOnly)));
    steps++;
  }
  const runningCost = book.status === 'in_progress' && run && run.cost_usd > 0 ? run.cost_usd : 0;
  if (book.status === 'in_progress' && run) {
    const label = run.batch ? uiText('library.chip.batch_running') : uiText('library.journey.running');
    box.append(journeyStep(label, uiText('library.journey.running.sub'), runningCost > 0 ? formatMoney(runningCost) : ''));
    steps++;
  }
  if (!steps) return null;
  let total = '';
  if (amounts.total && (amounts.total.currency === 'USD' || runningCost === 0)) {
    total = formatMoney(amounts.total.amount + (amounts.total.currency === 'USD' ? runningCost : 0), amounts.total.currency);
  } else if (!amounts.total && runningCost > 0) total = formatMoney(runningCost);
  if (total) {
    const line = el('div', 'lib-journey-total');
    line.append(el('span', '', uiText('library.journey.total')), el('span', 'lib-journey-money', total));
    box.append(line);
  }
  return box;
}

// deselect: closes the panel; the list that shows it redraws itself.
export function renderPanel(book, deselect) {
  const panel = byId('library-detail');
  const sheet = byId('library-sheet');
  if (!panel) return;
  sheet?.classList.toggle('has-selection', Boolean(book));
  if (!book) {
    panel.replaceChildren();
    return;
  }
  const back = el('button', 'btn-link lib-pane-back', `${backArrow()} ${uiText('library.pane.back')}`);
  back.type = 'button';
  back.addEventListener('click', deselect);
  const cover = coverElement(book, 'lib-pane-cover');
  loadCoverNow(cover);
  const head = el('div', 'lib-pane-head');
  head.append(el('h3', 'lib-pane-title', titleOf(book)));
  if (book.author) head.append(el('p', 'lib-pane-author', book.author));
  const parts = [back, cover, head, badges(book, true)];
  const progress = progressBlock(book);
  if (progress) parts.push(progress);
  const steps = journey(book);
  if (steps) parts.push(steps);
  if (book.status === 'cancelled' && book.recoverable) parts.push(el('p', 'lib-pane-note', uiText('library.recover_vs_resume_note')));
  if (book.status === 'failed' && book.error) parts.push(failureNote(book, 'p', 'lib-pane-error'));
  const actions = el('div', 'lib-actions');
  for (const action of bookActions(book)) {
    const button = el('button', 'lib-action btn-secondary', action.label);
    button.type = 'button';
    button.dataset.action = action.id;
    if (action.title) button.title = action.title;
    if (action.primary) button.classList.add('is-primary');
    if (action.paid) button.classList.add('btn-paid');
    if (action.danger) button.classList.add('is-danger');
    button.addEventListener('click', () => {
      Promise.resolve(action.run()).catch((error) => debugLog(`[library] ${action.id} failed: ${errorText(error)}`));
    });
    actions.append(button);
  }
  const status = el('p', 'lib-action-status');
  status.id = 'library-action-status';
  status.hidden = true;
  status.setAttribute('role', 'status');
  parts.push(actions, status);
  panel.replaceChildren(...parts);
}
