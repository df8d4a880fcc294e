// The element registry: ids looked up once when the page script starts (a module
// script runs after the document is parsed). An id missing from the markup binds
// null; code that uses an optional element tests it first.
export function byId(id) {
  return document.getElementById(id);
}

// A new element with its class and text, either left out when not given.
export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Header, tabs and views.
export const header = {
  uiLangCaveatBtn: byId('ui-lang-caveat-btn'),
  uiLangCaveatPopover: byId('ui-lang-caveat-popover'),
  uiLangCaveatClose: byId('ui-lang-caveat-close'),
  minimalismBtn: byId('minimalism-btn'),
  howTarnoBtn: byId('how-tarno-btn'),
  apiHelpBtn: byId('api-help-btn'),
  settingsBtn: byId('settings-btn'),
};

export const tabButtons = {
  translate: byId('tab-translate'),
  collect: byId('tab-collect'),
  library: byId('tab-library'),
  stats: byId('tab-stats'),
};

export const views = {
  translate: byId('view-translate'),
  polish: byId('view-polish'),
  library: byId('view-library'),
  stats: byId('view-stats'),
  collect: byId('view-collect'),
};

// Run and setup screens that a change of view hides.
export const screenIds = ['s-progress', 's-result', 's-preview-config', 's-preview-result', 's-preview-error', 's-idle', 's-file-ready'];

export const debugLogElement = byId('debug-log');
