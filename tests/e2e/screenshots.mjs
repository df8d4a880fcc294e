// Screenshots of the real window in the light and the dark system colour scheme: the page,
// the terms gate of a first start, the onboarding sheet and the how-it-works guide.
// Usage (from the repository):
//   TARNO_BIN=<build>/bin/tarno xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- node tests/e2e/screenshots.mjs <output folder>
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { Driver } from './webdriver.mjs';

const binary = process.env.TARNO_BIN;
const out = path.resolve(process.argv[2] ?? 'screenshots');
if (!binary) {
  console.error('TARNO_BIN must name the tarno executable');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

async function shoot(session, name) {
  // Sheets slide and dialogs fade in: shoot once nothing moves any more (endless
  // animations, such as a progress sweep, aside).
  await session.waitFor(`return document.getAnimations()
    .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)`);
  const png = await session.cmd('GET', '/screenshot');
  const file = path.join(out, `${name}.png`);
  writeFileSync(file, Buffer.from(png, 'base64'));
  console.log(file);
}

for (const [scheme, env] of [['light', {}], ['dark', { GTK_THEME: 'Adwaita:dark' }]]) {
  const driver = await Driver.start({ env });
  try {
    const session = await driver.newSession(binary);
    await session.waitFor("return document.documentElement.dataset.booted === 'true'");
    await session.waitFor("return document.getElementById('terms-gate-dialog')?.open === true");
    await shoot(session, `${scheme}-terms-gate`);
    await session.execute(`
      document.getElementById('terms-gate-accept').click();
      document.getElementById('terms-gate-continue').click();`);
    await session.waitFor("return document.getElementById('onboarding-dialog')?.classList.contains('is-open')");
    await shoot(session, `${scheme}-onboarding`);
    await session.execute("document.getElementById('onboarding-skip-btn').click()");
    await session.waitFor("return !document.getElementById('onboarding-dialog').open");
    await shoot(session, `${scheme}-page`);
    await session.execute(`
      document.getElementById('how-tarno-modal').showModal();
      document.querySelector('#how-tarno-modal .api-help-item').open = true;`);
    await shoot(session, `${scheme}-guide`);
    await session.close();
  } finally {
    await driver.stop();
  }
}
