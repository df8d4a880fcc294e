// A file manager stand-in for the real window: the drag source offers `files`, the
// pointer presses on it, moves over the window and releases once the window has
// accepted the drop.
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

import { ceilingMs } from './webdriver.mjs';

// `ready` runs once the source is shown, before the drag; `dropped` runs after the
// release while the source still lives, since the window asks it for the data then.
export async function dragOntoWindow(files, { ready = async () => {}, dropped = async () => {} } = {}) {
  const source = spawn(process.env.DRAG_SOURCE, files, { stdio: ['ignore', 'pipe', 'inherit'] });
  const said = new Set();
  const waiting = new Map();
  createInterface({ input: source.stdout }).on('line', (line) => {
    said.add(line);
    waiting.get(line)?.();
  });
  // Resolves once the source has printed `line`.
  const heard = (line) =>
    new Promise((resolve, reject) => {
      if (said.has(line)) return resolve();
      const timer = setTimeout(() => reject(new Error(`the drag source did not say "${line}"`)), ceilingMs);
      waiting.set(line, () => {
        clearTimeout(timer);
        resolve();
      });
      source.once('exit', () => reject(new Error(`the drag source ended before saying "${line}"`)));
    });
  try {
    await heard('ready');
    await ready();
    execFileSync('xdotool', ['mousemove', '1400', '200', 'mousedown', '1']);
    execFileSync('xdotool', ['mousemove', '1390', '205']);
    await heard('begin');
    for (const [x, y] of [[1300, 250], [900, 350], [600, 400], [590, 410]]) {
      execFileSync('xdotool', ['mousemove', String(x), String(y)]);
    }
    await heard('accepted');
    execFileSync('xdotool', ['mouseup', '1']);
    return await dropped();
  } finally {
    source.kill();
  }
}
