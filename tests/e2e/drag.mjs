// A file manager stand-in for the real window: the drag source offers `files`, the
// pointer presses on it, moves over the window in steps and releases.
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// `ready` runs once the source is shown, before the drag; `dropped` runs after the
// release while the source still lives, since the window asks it for the data then.
export async function dragOntoWindow(files, { ready = async () => {}, dropped = async () => {} } = {}) {
  const source = spawn(process.env.DRAG_SOURCE, files, { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve, reject) => {
      createInterface({ input: source.stdout }).on('line', (line) => line === 'ready' && resolve());
      source.once('exit', () => reject(new Error('the drag source ended early')));
    });
    await ready();
    execFileSync('xdotool', ['mousemove', '1400', '200', 'mousedown', '1']);
    for (const [x, y] of [[1390, 205], [1300, 250], [900, 350], [600, 400], [590, 410]]) {
      execFileSync('xdotool', ['mousemove', String(x), String(y)]);
      await sleep(100);
    }
    execFileSync('xdotool', ['mouseup', '1']);
    return await dropped();
  } finally {
    source.kill();
  }
}
