// Card choices over a hidden select. The select stays the single source of truth: the
// cards are for the eye, and every piece of logic reads, writes and listens to the select.

const bound = new WeakMap();

function radiosOf(select) {
  const state = bound.get(select);
  if (!state) return [];
  return [...state.container.querySelectorAll(`input[type="radio"][name="${CSS.escape(state.name)}"]`)];
}

// Checks the radio whose value equals the select's value and unchecks the others.
export function syncCardChoice(select) {
  for (const radio of radiosOf(select)) radio.checked = radio.value === select.value;
}

// Programmatic writes of the select (restoring a setting, clamping to an allowed value)
// check the matching card by themselves, so no caller can forget the second step.
function followProgrammaticWrites(select) {
  for (const property of ['value', 'selectedIndex']) {
    const descriptor = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, property);
    Object.defineProperty(select, property, {
      configurable: true,
      enumerable: descriptor.enumerable,
      get() {
        return descriptor.get.call(this);
      },
      set(next) {
        descriptor.set.call(this, next);
        syncCardChoice(this);
      },
    });
  }
}

// Binds the radios named `name` inside `container` to `select`. A radio that becomes
// checked writes its value into the select and fires `change` there, exactly as if
// the user had chosen in the select itself.
export function bindCardChoice(select, container, name) {
  if (!select || !container || !name) return;
  if (bound.has(select)) {
    Object.assign(bound.get(select), { container, name });
    syncCardChoice(select);
    return;
  }
  bound.set(select, { container, name });
  select.classList.add('sr-only');
  select.setAttribute('aria-hidden', 'true');
  select.tabIndex = -1;
  followProgrammaticWrites(select);
  container.addEventListener('change', (event) => {
    const radio = event.target;
    const state = bound.get(select);
    if (!(radio instanceof HTMLInputElement) || radio.type !== 'radio' || radio.name !== state.name) return;
    if (!radio.checked || !state.container.contains(radio)) return;
    if (select.value === radio.value) return;
    select.value = radio.value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  select.addEventListener('change', () => syncCardChoice(select));
  syncCardChoice(select);
}

// Removes the options that are not allowed and brings the current value within them:
// `fallback(values, previous)` picks the replacement, else the nearest allowed option
// before the old one (the highest allowed value, for a cap), else the first.
export function restrictSelectOptions(select, isAllowed, fallback) {
  const previous = select.value;
  const order = [...select.options].map((option) => option.value);
  for (const option of [...select.options]) if (!isAllowed(option.value)) option.remove();
  const values = [...select.options].map((option) => option.value);
  if (values.length === 0 || (values.includes(previous) && select.value === previous)) return;
  let replacement = fallback?.(values, previous);
  if (!values.includes(replacement)) {
    const earlier = order.slice(0, Math.max(0, order.indexOf(previous))).reverse();
    replacement = earlier.find((value) => values.includes(value)) ?? values[0];
  }
  select.value = replacement;
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Builds one card per option of the select, in the select's order, checking the card of
// the current value. `title(option)` gives a card's title (a catalogue text, say), else the
// option's own text; `decorate(card, option)` may add meta lines and badges.
export function buildCardChoices(select, container, { name, cardClass = 'speed-card', title, decorate } = {}) {
  const cards = [...select.options].map((option) => {
    const card = element('label', cardClass);
    const radio = element('input');
    radio.type = 'radio';
    radio.name = name;
    radio.value = option.value;
    radio.disabled = option.disabled;
    const header = element('span', `${cardClass}-header`);
    header.append(element('span', `${cardClass}-title`, title?.(option) || option.textContent));
    card.append(radio, header);
    decorate?.(card, option);
    return card;
  });
  container.replaceChildren(...cards);
  bindCardChoice(select, container, name);
}
