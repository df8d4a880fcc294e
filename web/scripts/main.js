// The text boot comes first: later modules look texts up while they are evaluated.
import './shell/i18n_boot.js';
// The command bridge, installed before any feature calls a command.
import './shell/bridge.js';
import { bootPage } from './shell/boot.js';
// The first run registers its boot steps (terms gate, onboarding, notices) by name.
import './onboarding/index.js';
// The help dialogs and the guide register their wiring steps by name.
import './help/help_dialogs.js';
// The run screens and the job event pipeline register their functions by name.
import './jobs/index.js';
// The Translate setup: the book, its assessment, the form, presets and generation settings.
import './translate/index.js';
// The Translate tab's cost model, model picker, chapter choice and glossary options.
import './translate/setup_parts.js';
// The estimates, the start gate and the road from Start to a running job.
import './translate/start.js';
// The Library and Stats tabs, the book details and the run debrief.
import './library/index.js';
import './stats/index.js';
// The balance strip under the tabs and the chosen model's balance.
import './settings/balance.js';
// The settings dialog: keys, their markers, the own endpoint and the OpenRouter list.
import './settings/index.js';
import { installInspectorKeys, labelRevealButtons } from './shell/desktop.js';
import { byId, header } from './shell/elements.js';
import { callFeature } from './shell/features.js';
import { installPopoverDismissal, wireInfoPopover } from './shell/modals.js';
import { exposePageApi } from './shell/page_api.js';
import { guardLinkNavigation } from './shell/sanitize.js';
import { installZoomControls, restoreZoom } from './shell/zoom.js';

// The silent update check and the news load wait until the page has settled.
setTimeout(() => callFeature('checkForUpdate', true), 4000);
setTimeout(() => callFeature('loadNewsAndStatus'), 4200);
// Document-wide handlers and the shell's own popovers, before any feature wires its controls.
installPopoverDismissal();
wireInfoPopover(byId('reasoning-info-btn'), byId('reasoning-info-popover'), byId('reasoning-info-close'));
wireInfoPopover(byId('polish-reasoning-info-btn'), byId('polish-reasoning-info-popover'), byId('polish-reasoning-info-close'));
wireInfoPopover(header.uiLangCaveatBtn, header.uiLangCaveatPopover, header.uiLangCaveatClose);
installInspectorKeys();
installZoomControls();
restoreZoom();
labelRevealButtons();
guardLinkNavigation();
exposePageApi();

// A deferred script runs before DOMContentLoaded fires, so the listener never misses it.
document.addEventListener('DOMContentLoaded', bootPage, { once: true });
