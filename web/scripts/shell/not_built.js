// Functions that stand in for a feature this build does not have. The boot skips a step
// whose functions are all stand-ins, callers ask isBuilt where they would do something
// else instead, and an action the reader asked for answers in words.
import { uiText } from './i18n.js';

const standIn = Symbol('not built');
const inWords = Symbol('answers in words');
const answerMs = 4000;
let answerTimer = null;

// A quiet stand-in: answers `value` (undefined unless given).
export function notBuilt(value) {
  const fn = () => value;
  fn[standIn] = true;
  return fn;
}

// A stand-in for an action the reader starts: it says that it is not available yet.
export function notAvailable(key) {
  const fn = () => {
    sayNotAvailable(key);
  };
  fn[standIn] = true;
  fn[inWords] = true;
  return fn;
}

export function isBuilt(...fns) {
  return fns.every((fn) => typeof fn === 'function' && !fn[standIn]);
}

// A stand-in that tells the reader in words that its feature is not there yet.
export function answersInWords(fn) {
  return typeof fn === 'function' && fn[inWords] === true;
}

export function sayNotAvailable(key) {
  let line = document.getElementById('not-built-answer');
  if (!line) {
    line = document.createElement('p');
    line.id = 'not-built-answer';
    line.className = 'not-built-answer';
    line.setAttribute('role', 'status');
    document.body.append(line);
  }
  line.textContent = uiText(key);
  line.hidden = false;
  clearTimeout(answerTimer);
  answerTimer = setTimeout(() => {
    line.hidden = true;
  }, answerMs);
}
