// The debug log: one line per event for the life of the page, shown in the
// Diagnostics section of Settings. The lines are also kept as a list for the page
// and window tests, which read them without opening Settings.
import { debugLogElement } from './elements.js';

const lines = [];

export function debugLog(line) {
  const text = String(line);
  lines.push(text);
  if (!debugLogElement) return;
  debugLogElement.append(`${text}\n`);
  debugLogElement.scrollTop = debugLogElement.scrollHeight;
}

export function debugLogLines() {
  return [...lines];
}

export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
