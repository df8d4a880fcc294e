// Page zoom in fixed steps through the web view's own zoom, with a short-lived chip
// that shows the new factor.
import { shell } from './bridge.js';
import { page } from './state.js';

export const zoomSteps = [0.5, 0.67, 0.75, 0.85, 1, 1.15, 1.3, 1.5, 1.75, 2];
const defaultStep = 4;
const storageKey = 'tarno.zoom';
const chipMs = 1500;

export function showZoomChip(factor) {
  let chip = document.getElementById('zoom-chip');
  if (!chip) {
    chip = document.createElement('div');
    chip.id = 'zoom-chip';
    document.body.append(chip);
  }
  chip.textContent = `${Math.round(factor * 100)}%`;
  chip.classList.add('visible');
  clearTimeout(page.zoomChipTimer);
  page.zoomChipTimer = setTimeout(() => {
    page.zoomChipTimer = null;
    chip.classList.remove('visible');
  }, chipMs);
}

async function setZoomTo(factor, withChip) {
  try {
    await shell.setZoom(factor);
  } catch (error) {
    console.warn('[zoom] setZoom failed:', error);
    return;
  }
  try {
    localStorage.setItem(storageKey, String(factor));
  } catch {
    // The zoom holds until the page reloads.
  }
  if (withChip) showZoomChip(factor);
}

// One factor at a time, in the order asked: answers that came back out of order would
// leave the chip and the stored factor on an earlier step than the window.
let zoomQueue = Promise.resolve();

export function applyZoom(withChip = true) {
  const factor = zoomSteps[page.zoomIndex];
  zoomQueue = zoomQueue.then(() => setZoomTo(factor, withChip));
  return zoomQueue;
}

export function restoreZoom() {
  let stored = null;
  try {
    stored = localStorage.getItem(storageKey);
  } catch {
    return;
  }
  if (stored !== null) {
    const at = zoomSteps.indexOf(Number(stored));
    if (at >= 0 && stored.trim() !== '') page.zoomIndex = at;
  }
  if (page.zoomIndex !== defaultStep) applyZoom(false);
}

// Answers whether the step changed; at either end nothing changes.
function stepTo(index) {
  if (index < 0 || index >= zoomSteps.length || index === page.zoomIndex) return false;
  page.zoomIndex = index;
  return true;
}

function onKey(event) {
  if (!event.ctrlKey || event.altKey) return;
  let target;
  if (event.key === '=' || event.key === '+') target = page.zoomIndex + 1;
  else if (event.key === '-') target = page.zoomIndex - 1;
  else if (event.key === '0') target = defaultStep;
  else return;
  if (!stepTo(target)) return;
  event.preventDefault();
  applyZoom(true);
}

function onWheel(event) {
  if (!(event.ctrlKey || event.metaKey) || event.deltaY === 0) return;
  if (!stepTo(page.zoomIndex + (event.deltaY < 0 ? 1 : -1))) return;
  event.preventDefault();
  applyZoom(true);
}

export function installZoomControls() {
  document.addEventListener('keydown', onKey);
  document.addEventListener('wheel', onWheel, { passive: false });
}
