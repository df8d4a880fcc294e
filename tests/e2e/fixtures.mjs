// What several window tests set up around the app: the fake provider, and a desktop
// whose handlers record what they are asked to open.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// Starts the fake provider on a free port with `args`; resolves with the process (the
// caller kills it), its base address once it listens, and `hold`/`release`, which close
// and open its reply gate and resolve once the provider says the gate is so: a reply
// held there keeps its run "still running" for as long as the test needs.
export async function startFakeProvider(binary, args = []) {
  const provider = spawn(binary, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const acks = [];
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: provider.stdout }).on('line', (line) => {
      const match = /^listening on (http:\/\/\S+?)\/?$/.exec(line);
      if (match) resolve(match[1]);
      else if (line === 'held' || line === 'released') acks.shift()?.(line);
    });
    provider.once('exit', (code) => reject(new Error(`fake provider exited (${code})`)));
  });
  const gate = (signal) => new Promise((resolve) => {
    acks.push(resolve);
    provider.kill(signal);
  });
  return { provider, url, hold: () => gate('SIGUSR1'), release: () => gate('SIGUSR2') };
}

// A desktop inside `folder` whose default handler of `mimeTypes` is a recorder that
// appends each path or address it is given to the file `opened`. Answers the
// environment that makes it the default.
export function recordingHandlerEnv(folder, opened, mimeTypes) {
  const script = join(folder, 'record-opened.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(folder, 'share', 'applications'), { recursive: true });
  writeFileSync(
    join(folder, 'share', 'applications', 'tarno-test-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=${mimeTypes.map((t) => `${t};`).join('')}\n`,
  );
  mkdirSync(join(folder, 'config'), { recursive: true });
  writeFileSync(
    join(folder, 'config', 'mimeapps.list'),
    `[Default Applications]\n${mimeTypes.map((t) => `${t}=tarno-test-recorder.desktop`).join('\n')}\n`,
  );
  return { XDG_CONFIG_HOME: join(folder, 'config'), XDG_DATA_DIRS: `${join(folder, 'share')}:/usr/share` };
}

// What the recorder was given so far, or null while it has written nothing: the shell
// creates the file before it writes the line.
export function recorded(opened) {
  const lines = existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [];
  return lines.length > 0 ? lines : null;
}

// The file manager the reveal falls back to, as a recorder of the folders it is given.
export const folderOpenerEnv = (folder, opened) => recordingHandlerEnv(folder, opened, ['inode/directory']);
