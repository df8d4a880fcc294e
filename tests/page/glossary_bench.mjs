// A long glossary and the measure of its rendering, shared by the page test (Chromium)
// and the window test (the real window).

// 2,000 names and 5,000 terms, a third with a note and half with a translation, and
// counts for all of them.
export function bigGlossary() {
  const names = Array.from({ length: 2000 }, (_, i) => `Name${i}`);
  const terms = Array.from({ length: 5000 }, (_, i) => ({ term: `term ${i}`, description: i % 3 ? '' : `note ${i}`, ...(i % 2 ? { suggested_translation: `terme ${i}` } : {}) }));
  const counts = { names: Object.fromEntries(names.map((n, i) => [n, i % 7])), terms: Object.fromEntries(terms.map((t, i) => [t.term, i % 9])) };
  return { names, terms, counts };
}

// Runs in the page, with the editor open on the glossary of `names` and `terms`: one
// step of the measure, timed after the next frame. "plain" lays out a plain list of the
// same rows (a chip per name, a table row per term, no tools), "editor" lays out the
// editor, "filter" filters the terms. Answers the milliseconds and the term rows shown.
// Self-contained: it is handed to the page as its text.
export async function benchmarkStep({ step, names, terms }) {
  const body = document.getElementById('glossary-edit-body');
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const plain = () => {
    const root = document.createElement('div');
    const chips = document.createElement('div');
    for (const name of names) {
      const chip = document.createElement('span');
      const input = document.createElement('input');
      input.value = name;
      const x = document.createElement('button');
      x.textContent = '×';
      chip.append(input, x);
      chips.append(chip);
    }
    const table = document.createElement('table');
    const tbody = document.createElement('tbody');
    for (const term of terms) {
      const row = document.createElement('tr');
      for (const value of [term.term, term.suggested_translation ?? '']) {
        const td = document.createElement('td');
        const input = document.createElement('input');
        input.value = value;
        td.append(input);
        row.append(td);
      }
      const td = document.createElement('td');
      const area = document.createElement('textarea');
      area.value = term.description;
      td.append(area);
      const end = document.createElement('td');
      const x = document.createElement('button');
      x.textContent = '×';
      end.append(x);
      row.append(td, end);
      tbody.append(row);
    }
    table.append(tbody);
    root.append(chips, table);
    body.replaceChildren(root);
  };
  const filter = () => {
    const box = document.querySelector('[data-ge-tab="terms"] .ge-filter-input');
    box.value = 'term 49';
    box.dispatchEvent(new Event('input'));
  };
  const steps = { plain, editor: () => window.__TARNO_GLOSSARY__.renderLoaded(), filter };
  const start = performance.now();
  steps[step]();
  void body.offsetHeight;
  const ms = performance.now() - start;
  return { ms, shown: document.querySelectorAll('[data-ge-term-row]:not(.ge-filtered-out)').length };
}

// The measure, with `runStep` running one step in the page: the best of three plain
// lists against the best of three editors (which stays on screen), then one filter.
export async function measureRendering(runStep, { names, terms }) {
  const best = async (step) => {
    let fastest = Infinity;
    for (let i = 0; i < 3; i += 1) fastest = Math.min(fastest, (await runStep({ step, names, terms })).ms);
    return fastest;
  };
  const plainMs = await best('plain');
  const editorMs = await best('editor');
  const filtered = await runStep({ step: 'filter', names: [], terms: [] });
  return { plainMs, editorMs, filterMs: filtered.ms, shown: filtered.shown };
}
