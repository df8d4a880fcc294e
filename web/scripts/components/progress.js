// The shared progress bar: a fraction from 0 to 1 shows a value; null shows the sweep.

export function setProgress(bar, fraction, label, labelText) {
  if (!bar) return;
  if (fraction === null || fraction === undefined || !Number.isFinite(fraction)) {
    bar.removeAttribute('value');
  } else {
    bar.max = 1;
    bar.value = Math.min(1, Math.max(0, fraction));
  }
  if (label && labelText !== undefined) label.textContent = labelText;
}
