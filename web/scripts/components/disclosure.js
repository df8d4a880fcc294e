// Show/hide controls at the end of a section heading. The section carries `is-collapsed`;
// the button's aria-expanded is always its opposite.

export function setDisclosure(button, section, expanded) {
  if (!button || !section) return;
  section.classList.toggle('is-collapsed', !expanded);
  button.setAttribute('aria-expanded', expanded ? 'true' : 'false');
}

// `onToggle(expanded)` lets a feature store the fold as a durable UI flag.
export function wireDisclosure(button, section, onToggle) {
  if (!button || !section) return;
  setDisclosure(button, section, !section.classList.contains('is-collapsed'));
  button.addEventListener('click', () => {
    const expanded = section.classList.contains('is-collapsed');
    setDisclosure(button, section, expanded);
    onToggle?.(expanded);
  });
}
