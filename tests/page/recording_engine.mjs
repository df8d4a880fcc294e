// An engine stand-in for the page tests that start runs: a script that appends every
// command line the core writes to a log, read back here. Under the system temp folder,
// with an output folder under the home folder (outputs may only go there).
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import path from 'node:path';

import { ceilingMs } from './harness.mjs';

// Set before the session starts: the core finds the engine through TARNO_SIDECAR.
export function recordingEngine(name) {
  const scratch = mkdtempSync(path.join(tmpdir(), `tarno-${name}-`));
  const log = path.join(scratch, 'lines.jsonl');
  const script = path.join(scratch, 'engine.sh');
  writeFileSync(script, `#!/bin/sh\nexec cat >> '${log}'\n`);
  chmodSync(script, 0o755);
  process.env.TARNO_SIDECAR = script;
  const outputs = mkdtempSync(path.join(homedir(), `tarno-${name}-out-`));

  const lines = () => {
    try {
      return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((entry) => JSON.parse(entry));
    } catch {
      return [];
    }
  };
  return {
    scratch,
    outputs,
    lines,
    // The line of job `jobId`, once the engine has it; null after the ceiling.
    async line(jobId) {
      for (const started = Date.now(); Date.now() - started < ceilingMs; await new Promise((r) => setTimeout(r, 50))) {
        const found = lines().find((entry) => entry.job_id === jobId);
        if (found) return found;
      }
      return null;
    },
    // Presses `button` with the save dialog answering `fileName` in the output folder, and
    // answers the command line of the run it starts.
    async started(session, button, fileName) {
      await session.control('dialogs', [{ paths: [path.join(outputs, fileName)] }]);
      await session.page.click(button);
      await session.page.waitForFunction(
        () => window.__TARNO_PAGE__.page.translateViewState.kind === 'translating' && window.__TARNO_PAGE__.page.focusedJobId,
        null,
        { timeout: ceilingMs },
      );
      return this.line(await session.page.evaluate(() => window.__TARNO_PAGE__.page.focusedJobId));
    },
    remove() {
      rmSync(scratch, { recursive: true, force: true });
      rmSync(outputs, { recursive: true, force: true });
    },
  };
}
