// The Collect tab: the pile (pile.js) and the ways articles come in (paste.js).
import { clearCollectStatus, dropIntoCollect, rerenderCollectList, runPileAction, wirePile } from './pile.js';
import { dropPicturesIntoPaste, wirePaste } from './paste.js';
import * as pileRules from './pile.js';
import * as textRules from './text_rules.js';

function wireCollectTab() {
  wirePile();
  wirePaste();
}

export const provided = {
  wireCollectTab,
  clearCollectStatus,
  dropIntoCollect,
  dropPicturesIntoPaste,
  rerenderCollectList,
  runPileAction,
};

// Reachable from outside the bundle for the page tests.
window.__TARNO_PILE__ = Object.freeze({ textRules, pileRules });
