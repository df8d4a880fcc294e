// The model that Compare & Edit's paid tools ask: a copy of the main model list, set to
// the model that wrote the text on screen.
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { cmp, isSourcePairing, passKind } from './state.js';

const select = () => byId('compare-model');

// The model that wrote the text on screen, or '' when the book names none.
export function defaultModel() {
  const book = cmp.book ?? {};
  // A book translated in real time records its model as the run's translate model only.
  const pick = passKind() === 'polish' && book.polish_model ? book.polish_model : book.model || book.translate_model;
  return typeof pick === 'string' ? pick.trim() : '';
}

// Copies the main list's option groups (not its "__" entries, which are no models) and
// selects the default; shown only where the tools have a source to work from.
export function fillModelChoice() {
  const choice = select();
  const groups = [];
  for (const group of byId('model-select')?.querySelectorAll('optgroup') ?? []) {
    const copy = document.createElement('optgroup');
    copy.label = group.label;
    for (const option of group.querySelectorAll('option')) {
      if (!option.value.startsWith('__')) copy.append(new Option(option.textContent, option.value));
    }
    if (copy.childElementCount) groups.push(copy);
  }
  const wanted = defaultModel();
  if (wanted && !groups.some((g) => [...g.children].some((o) => o.value === wanted))) {
    const own = document.createElement('optgroup');
    own.label = uiText('compare.model.thisBook');
    own.append(new Option(wanted, wanted));
    groups.unshift(own);
  }
  choice.replaceChildren(...groups);
  if (wanted) choice.value = wanted;
  byId('compare-model-field').hidden = !isSourcePairing();
}

// The model a paid call names: the choice, else the default.
export function chosenModel() {
  return select().value.trim() || defaultModel();
}
