// What several window tests set up around the app: the fake provider, and a desktop
// whose folder handler records what it is asked to open.
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// Starts the fake provider on a free port with `args`; resolves with the process (the
// caller kills it) and its base address once it listens.
export async function startFakeProvider(binary, args = []) {
  const provider = spawn(binary, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: provider.stdout }).on('line', (line) => {
      const match = /^listening on (http:\/\/\S+?)\/?$/.exec(line);
      if (match) resolve(match[1]);
    });
    provider.once('exit', (code) => reject(new Error(`fake provider exited (${code})`)));
  });
  return { provider, url };
}

// The desktop's handler of folders inside `folder`: a recorder that appends each folder
// it is given to the file `opened`, as the file manager the reveal falls back to.
// Answers the environment that makes it the default.
export function folderOpenerEnv(folder, opened) {
  const script = join(folder, 'open-folder.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(folder, 'share', 'applications'), { recursive: true });
  writeFileSync(
    join(folder, 'share', 'applications', 'tarno-test-folders.desktop'),
    `[Desktop Entry]\nType=Application\nName=Folders\nExec=${script} %u\nMimeType=inode/directory;\n`,
  );
  mkdirSync(join(folder, 'config'), { recursive: true });
  writeFileSync(join(folder, 'config', 'mimeapps.list'), '[Default Applications]\ninode/directory=tarno-test-folders.desktop\n');
  return { XDG_CONFIG_HOME: join(folder, 'config'), XDG_DATA_DIRS: `${join(folder, 'share')}:/usr/share` };
}
