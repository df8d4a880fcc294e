// The parts the translate and polish model pickers build alike: the cards, the notes
// and tabs of their panels, and the moves of the cards between the provider and the
// tier view.
import { setI18nAttribute, uiText } from '../shell/i18n.js';
import { modelTiers } from './model_catalog.js';

export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function i18nText(node, key) {
  node.dataset.i18n = key;
  node.textContent = uiText(key);
  return node;
}

// A model name typed into an entry, with the route's prefix added when it is missing.
export function typed(prefix, input) {
  const name = (input?.value ?? '').trim();
  if (!name) return '';
  return name.startsWith(prefix) ? name : prefix + name;
}

// A model's card: its radio, the head with name, stars and price mark, then its badges
// and description.
export function modelCard(model, { radioName, radioClass, description = model.description, badges = model.badges }) {
  const card = element('label', 'model-card');
  card.dataset.model = model.id;
  const radio = element('input', radioClass);
  radio.type = 'radio';
  radio.name = radioName;
  radio.value = model.id;
  const head = element('span', 'model-card-head');
  head.append(element('span', 'model-card-name', model.name));
  const stars = element('span', 'model-card-stars', '★'.repeat(model.stars) + '☆'.repeat(5 - model.stars));
  setI18nAttribute(stars, 'aria-label', `rating.s${model.stars}`);
  const price = element('span', 'model-card-price', model.mark);
  price.dataset.tier = model.mark;
  head.append(stars, price);
  const body = element('span', 'model-card-body');
  if (badges.length) {
    const box = element('span', 'model-card-badges');
    for (const key of badges) box.append(i18nText(element('span', 'model-card-badge'), key));
    body.append(box);
  }
  body.append(i18nText(element('span', 'model-card-desc'), description));
  card.append(radio, head, body);
  return card;
}

export function missingKeyNote(family) {
  const note = element('p', 'missing-key-note');
  note.hidden = true;
  note.append(i18nText(element('span'), `apiKey.none.${family}`), ' ');
  const link = i18nText(element('button', 'btn-link missing-key-settings-btn'), 'common.addInSettings');
  link.type = 'button';
  link.dataset.openProvider = family;
  note.append(link);
  return note;
}

export function tabButton(className, dataName, value, key) {
  const tab = i18nText(element('button', className), key);
  tab.type = 'button';
  tab.setAttribute('role', 'tab');
  tab.dataset[dataName] = value;
  return tab;
}

// The tier view's tabs and their empty panels; a tab's click hands its tier to `onSelect`.
export function tierTabsAndPanels(onSelect) {
  const tabs = element('div', 'tier-tabs');
  tabs.setAttribute('role', 'tablist');
  const panels = element('div', 'tier-panels');
  for (const [tier, key] of modelTiers) {
    const tab = tabButton('tier-tab', 'tier', tier, key);
    tab.addEventListener('click', () => onSelect(tier));
    tabs.append(tab);
    const panel = element('div', 'tier-panel');
    panel.dataset.tier = tier;
    panels.append(panel);
  }
  return [tabs, panels];
}

// Where every card sits in the provider view, for each switch back to it.
export function recordCardHomes(cards, home) {
  for (const card of cards) home.set(card, { parent: card.parentElement, index: [...card.parentElement.children].indexOf(card) });
}

export function sendCardsHome(home) {
  const homes = [...home.entries()].sort((a, b) => a[1].index - b[1].index);
  for (const [card, { parent }] of homes) parent.append(card);
}

export function placeCardsByTier(root, cardOf) {
  for (const [tier, , models] of modelTiers) {
    const panel = root.querySelector(`.tier-panel[data-tier="${tier}"]`);
    for (const id of models) {
      const card = cardOf(id);
      if (card) panel.append(card);
    }
  }
}

export function markSelectedCards(cards) {
  for (const card of cards) card.classList.toggle('selected', card.querySelector('input').checked);
}
