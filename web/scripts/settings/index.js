// The settings dialog and what it feeds: provider keys and their markers, the own
// endpoint with its tuning, and the OpenRouter list. Functions go to the composition root.
import * as endpoint from './custom_endpoint.js';
import * as address from './endpoint_address.js';
import * as openRouter from './openrouter_list.js';
import * as dialog from './settings_dialog.js';
import * as tuning from './custom_tuning.js';

export const provided = {
  fillOpenRouterOptions: openRouter.renderOpenRouterOptions,
  renderOpenRouterOptions: openRouter.renderOpenRouterOptions,
  renderOpenRouterList: openRouter.renderOpenRouterList,
  wireOpenRouterEditor: openRouter.wireOpenRouterEditor,
  wireCustomEndpointForm: endpoint.wireCustomEndpointForm,
  resetCustomEndpointForm: endpoint.resetCustomEndpointForm,
  loadCustomEndpoint: endpoint.loadCustomEndpoint,
  refreshCustomPickers: endpoint.refreshCustomPickers,
  renderCustomPickerPanel: endpoint.renderCustomPickerPanel,
  wireCustomTuning: tuning.wireCustomTuning,
  syncCustomTuningSection: tuning.syncCustomTuningSection,
  renderSummaryChips: tuning.renderSummaryChips,
  openSettings: dialog.openSettings,
  wireSettings: dialog.wireSettings,
  refreshKeyStatuses: dialog.refreshKeyStatuses,
  applyKeyStatuses: dialog.applyKeyStatuses,
  takeKeyStatuses: dialog.takeKeyStatuses,
  takeGeminiTier: dialog.takeGeminiTier,
  providerBrandName: dialog.providerBrandName,
};

// Reachable from outside the bundle for the page tests, which drive the rules and the
// tuning clock directly.
window.__TARNO_SETTINGS__ = Object.freeze({ address, endpoint, openRouter, dialog, tuning });
