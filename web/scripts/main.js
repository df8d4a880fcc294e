// The text boot comes first: later modules look texts up while they are evaluated.
import './shell/i18n_boot.js';
// The command bridge, installed before any feature calls a command.
import './shell/bridge.js';
// The composition root: it evaluates every feature, in the order their texts and
// controls need, and wires the functions they call in one another.
import { app } from './app.js';
import * as compareBlocks from './compare/blocks.js';
import { bootPage } from './shell/boot.js';
import { holdRendersUntilBooted } from './shell/boot_renders.js';
import { installInspectorKeys, labelRevealButtons } from './shell/desktop.js';
import { byId, header } from './shell/elements.js';
import { installPopoverDismissal, wireInfoPopover } from './shell/modals.js';
import { exposePageApi } from './shell/page_api.js';
import { guardLinkNavigation } from './shell/sanitize.js';
import { installZoomControls, restoreZoom } from './shell/zoom.js';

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
exposePageApi({ compareBlocks });

// From here to the boot's end, the renders many steps ask for run once, at the end;
// the model picker built at DOMContentLoaded asks for them too.
holdRendersUntilBooted();
// A deferred script runs before DOMContentLoaded fires, so the listener never misses it.
// The silent update check and the news load wait until the booted page has settled.
document.addEventListener(
  'DOMContentLoaded',
  async () => {
    await bootPage();
    setTimeout(() => app.checkForUpdate(true), 4000);
    setTimeout(() => app.loadNewsAndStatus(), 4200);
  },
  { once: true },
);
