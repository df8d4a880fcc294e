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

// Runs in the page, with the editor open on the glossary of `names` and `terms`: the
// best of three renderings of the editor against the best of three of a plain list of
// the same rows (a chip per name, a table row per term, no tools), each laid out; then
// one filter of the terms. Self-contained: it is handed to the page as its text.
export async function renderBenchmark({ names, terms }) {
  const body = document.getElementById('glossary-edit-body');
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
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
    void body.offsetHeight;
  };
  const editor = () => {
    window.__TARNO_GLOSSARY__.renderLoaded();
    void body.offsetHeight;
  };
  const best = async (fn) => {
    const times = [];
    for (let i = 0; i < 3; i += 1) {
      await frame();
      const start = performance.now();
      fn();
      times.push(performance.now() - start);
    }
    return Math.min(...times);
  };
  const plainMs = await best(plain);
  const editorMs = await best(editor);
  await frame();
  const filter = document.querySelector('[data-ge-tab="terms"] .ge-filter-input');
  const start = performance.now();
  filter.value = 'term 49';
  filter.dispatchEvent(new Event('input'));
  const filterMs = performance.now() - start;
  const shown = document.querySelectorAll('[data-ge-term-row]:not(.ge-filtered-out)').length;
  return { plainMs, editorMs, filterMs, shown };
}
