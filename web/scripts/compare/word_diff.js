// Word-level changes between a translated paragraph and its polished version. Tokens
// are runs of non-blank text that may cross inline elements; pictures and the like are
// tokens of their own. The common subsequence comes from the `diff` package, bounded so
// that no paragraph can hold the window.
import { diffArrays } from 'diff';

// Paragraphs longer than this (in word tokens, either side) are neither diffed nor measured.
export const compareLcsLimit = 1500;
// A diff that takes longer than this is given up and the paragraph shown plainly.
const diffTimeoutMs = 250;
const atomic = new Set(['IMG', 'HR', 'SVG', 'VIDEO', 'AUDIO']);

// The block's tokens: { key, lead, pieces: [{ text, chain }] }, and the trailing blank.
export function tokenise(block) {
  const tokens = [];
  let lead = '';
  let current = null;
  const close = () => {
    if (current) tokens.push(current);
    current = null;
  };
  const walk = (node, chain) => {
    for (const child of node.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) {
        // Split with a capture: odd places hold the blanks.
        const parts = child.data.split(/(\s+)/);
        for (let i = 0; i < parts.length; i += 1) {
          const part = parts[i];
          if (part === '') continue;
          if (i % 2 === 1) {
            close();
            lead += part;
          } else {
            if (!current) {
              current = { key: '', lead, pieces: [] };
              lead = '';
            }
            current.key += part;
            current.pieces.push({ text: part, chain });
          }
        }
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        const tag = child.tagName.toUpperCase();
        if (tag === 'BR') {
          close();
          lead += '\n';
        } else if (atomic.has(tag)) {
          close();
          tokens.push({ key: `\0${child.outerHTML}`, lead, pieces: [{ node: child, chain }] });
          lead = '';
        } else {
          walk(child, chain.concat(child));
        }
      }
    }
  };
  walk(block, []);
  close();
  return { tokens, trailing: lead };
}

// Longest-common-subsequence edit script over token keys: [['=', a, b] | ['-', a] | ['+', b]],
// or null when the diff was given up.
export function diffKeys(left, right) {
  const changes = diffArrays(left, right, { maxEditLength: 2 * compareLcsLimit, timeout: diffTimeoutMs });
  if (!changes) return null;
  const script = [];
  let a = 0;
  let b = 0;
  for (const change of changes) {
    for (let i = 0; i < change.count; i += 1) {
      if (change.added) script.push(['+', b++]);
      else if (change.removed) script.push(['-', a++]);
      else script.push(['=', a++, b++]);
    }
  }
  return script;
}

// The common length of two key lists, or null when the diff was given up.
export function commonLength(left, right) {
  if (left.length === 0 || right.length === 0) return 0;
  const script = diffKeys(left, right);
  return script ? script.filter((step) => step[0] === '=').length : null;
}

// Writes tokens into `target`: each piece under copies of its inline ancestors, the
// marked ones wrapped in `del`/`ins`.
function rebuild(target, items, trailing, wrapTag, wrapClass) {
  const doc = target.ownerDocument;
  let open = []; // [{ source, copy }] along the current chain
  let wrapper = null;
  // Text goes in as few nodes as it can: a run of unmarked text under one parent is one node.
  let text = '';
  let textParent = null;
  const flush = () => {
    if (text) textParent.append(doc.createTextNode(text));
    text = '';
    textParent = null;
  };
  const write = (parent, value) => {
    if (textParent !== parent) flush();
    textParent = parent;
    text += value;
  };
  const parentFor = (chain) => {
    let depth = 0;
    while (depth < open.length && depth < chain.length && open[depth].source === chain[depth]) depth += 1;
    open = open.slice(0, depth);
    let parent = depth === 0 ? target : open[depth - 1].copy;
    for (let i = depth; i < chain.length; i += 1) {
      if (textParent === parent) flush();
      const copy = chain[i].cloneNode(false);
      parent.append(copy);
      open.push({ source: chain[i], copy });
      parent = copy;
    }
    return parent;
  };
  for (const { token, marked } of items) {
    if (token.lead) {
      open = [];
      write(target, token.lead);
    }
    wrapper = null;
    for (const piece of token.pieces) {
      let parent = parentFor(piece.chain);
      if (marked) {
        if (!wrapper || wrapper.parentNode !== parent) {
          flush();
          wrapper = doc.createElement(wrapTag);
          wrapper.className = wrapClass;
          parent.append(wrapper);
        }
        parent = wrapper;
      }
      if (piece.node) {
        flush();
        parent.append(piece.node.cloneNode(true));
      } else {
        write(parent, piece.text);
      }
    }
  }
  if (trailing) write(target, trailing);
  flush();
}

// Fills shallow copies of the two blocks with the word diff; false when the diff was
// given up (the caller then shows both texts plainly).
export function fillWordDiff(leftBlock, rightBlock, leftCopy, rightCopy) {
  const left = tokenise(leftBlock);
  const right = tokenise(rightBlock);
  const script = diffKeys(left.tokens.map((t) => t.key), right.tokens.map((t) => t.key));
  if (!script) return false;
  const leftItems = [];
  const rightItems = [];
  for (const [op, a, b] of script) {
    if (op === '=') {
      leftItems.push({ token: left.tokens[a], marked: false });
      rightItems.push({ token: right.tokens[b], marked: false });
    } else if (op === '-') {
      leftItems.push({ token: left.tokens[a], marked: true });
    } else {
      rightItems.push({ token: right.tokens[a], marked: true });
    }
  }
  rebuild(leftCopy, leftItems, left.trailing, 'del', 'cmp-del');
  rebuild(rightCopy, rightItems, right.trailing, 'ins', 'cmp-ins');
  return true;
}
