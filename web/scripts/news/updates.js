// Updates: the silent check that marks the Settings gear and offers the update, the
// manual check and install in Settings, the update dialog with its progress, and the
// restart into the new version. The check and the verification are the native side's;
// the page sees the offered version and its notes only.
import { Channel, invoke } from '../shell/bridge.js';
import { debugLog, errorText } from '../shell/debug_log.js';
import { byId } from '../shell/elements.js';
import { uiText } from '../shell/i18n.js';
import { openModal } from '../shell/modals.js';

export const SKIPPED_UPDATE_KEY = 'tarno.skippedUpdateVersion';

let pendingUpdate = null;

function readSkipped() {
  try {
    return localStorage.getItem(SKIPPED_UPDATE_KEY);
  } catch {
    return null;
  }
}

function downloadAndInstall(onEvent) {
  return invoke('plugin:updater|download_and_install', { onEvent: new Channel(onEvent) });
}

export function setUpdateStatus(text, style) {
  const msg = byId('update-status-msg');
  msg.textContent = text;
  msg.className = style ? `update-status-msg ${style}` : 'update-status-msg';
  msg.hidden = false;
}

export async function checkForUpdate(automatic) {
  let update;
  try {
    update = await invoke('plugin:updater|check');
  } catch (error) {
    if (!automatic) setUpdateStatus(uiText('update.status.checkFailed'), 'danger');
    debugLog(`[updater] check failed: ${errorText(error)}`);
    return;
  }
  if (update) {
    pendingUpdate = update;
    byId('update-badge').hidden = false;
    byId('update-install-row').hidden = false;
    setUpdateStatus(uiText('update.status.available', { version: update.version }), 'success');
    if (automatic) showUpdateDialog(update);
  } else if (!automatic) {
    setUpdateStatus(uiText('update.status.upToDate'));
  }
}

export function showUpdateDialog(update) {
  if (readSkipped() === update.version) return;
  byId('update-dialog-version').textContent = update.currentVersion
    ? uiText('update.dialog.versionWithCurrent', { version: update.version, current: update.currentVersion })
    : uiText('update.dialog.version', { version: update.version });
  const notes = byId('update-dialog-notes');
  notes.textContent = (update.body ?? '').trim();
  notes.hidden = notes.textContent === '';
  byId('update-dialog-progress-wrap').hidden = true;
  const now = byId('update-dialog-now');
  now.disabled = false;
  now.textContent = uiText('update.dialog.updateNow');
  openModal(byId('update-dialog'));
}

export async function installUpdate({ btn, idleLabel, wrap, bar, label, onError }) {
  if (!pendingUpdate) return;
  btn.disabled = true;
  btn.textContent = uiText('update.downloading');
  wrap.hidden = false;
  bar.value = 0;
  label.textContent = '0%';
  let total = 0;
  let received = 0;
  const onEvent = (event) => {
    if (event?.event === 'Started') total = event.data?.contentLength ?? 0;
    if (event?.event === 'Progress') {
      received += event.data?.chunkLength ?? 0;
      if (total > 0) {
        const percent = Math.round((received / total) * 100);
        bar.value = percent;
        label.textContent = `${percent}%`;
      }
    }
    if (event?.event === 'Finished') {
      bar.value = 100;
      label.textContent = '100%';
    }
  };
  try {
    await downloadAndInstall(onEvent);
    await invoke('plugin:process|restart');
  } catch (error) {
    btn.disabled = false;
    btn.textContent = uiText(idleLabel);
    wrap.hidden = true;
    onError(errorText(error));
    debugLog(`[updater] install failed: ${errorText(error)}`);
  }
}

export function wireUpdateControls() {
  const check = byId('check-update-btn');
  check.addEventListener('click', async () => {
    check.disabled = true;
    check.textContent = uiText('update.checking');
    byId('update-status-msg').hidden = true;
    byId('update-install-row').hidden = true;
    pendingUpdate = null;
    await checkForUpdate(false);
    check.disabled = false;
    check.textContent = uiText('update.checkForUpdates');
  });
  byId('install-update-btn').addEventListener('click', (event) =>
    installUpdate({
      btn: event.currentTarget,
      idleLabel: 'update.downloadAndInstall',
      wrap: byId('update-progress-wrap'),
      bar: byId('update-progress-bar'),
      label: byId('update-progress-label'),
      onError: (error) => setUpdateStatus(uiText('update.installFailed', { error }), 'danger'),
    }),
  );
  const dialog = byId('update-dialog');
  byId('update-dialog-now').addEventListener('click', (event) =>
    installUpdate({
      btn: event.currentTarget,
      idleLabel: 'update.dialog.updateNow',
      wrap: byId('update-dialog-progress-wrap'),
      bar: byId('update-dialog-progress-bar'),
      label: byId('update-dialog-progress-label'),
      onError: (error) => {
        byId('update-dialog-version').textContent = uiText('update.installFailedRetrySettings', { error });
      },
    }),
  );
  byId('update-dialog-later').addEventListener('click', () => dialog.close());
  byId('update-dialog-skip').addEventListener('click', () => {
    if (pendingUpdate) {
      try {
        localStorage.setItem(SKIPPED_UPDATE_KEY, pendingUpdate.version);
      } catch {
        // A skip that cannot be stored only lasts this launch's dialog.
      }
    }
    dialog.close();
  });
}
