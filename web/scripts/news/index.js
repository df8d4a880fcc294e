// The service feeds and updates: the News dialog with the provider status, and the
// update check, dialog and install.
import { loadNewsAndStatus, wireNewsControls } from './news_dialog.js';
import { checkForUpdate, wireUpdateControls } from './updates.js';

function wireUpdateAndNewsControls() {
  wireNewsControls();
  wireUpdateControls();
}

export const provided = { checkForUpdate, loadNewsAndStatus, wireUpdateAndNewsControls };
