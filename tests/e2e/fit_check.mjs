// A page script that lists the texts the window does not show whole: text cut off by a
// box that clips its overflow (ellipsis included), text that runs past the window's
// edge, and catalogue keys shown where their text belongs. Answers a list of findings.
export const fitCheckScript = `
  const found = [];
  const shown = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === 'none' || style.visibility === 'hidden') return false;
      if (e.tagName === 'DIALOG' && !e.open) return false;
    }
    return el.getClientRects().length > 0;
  };
  const where = (el) => (el.id ? '#' + el.id : el.tagName.toLowerCase() + '.' + String(el.className).split(' ')[0]) + ' in #' + (el.closest('[id]')?.id ?? '');
  const clips = (style) => ['hidden', 'clip', 'scroll', 'auto'].includes(style.overflowX) || ['hidden', 'clip', 'scroll', 'auto'].includes(style.overflowY);
  const rawKey = /^[a-z][A-Za-z]*(\\.[A-Za-z0-9_]+)+$/;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let node; (node = walker.nextNode());) {
    const text = node.nodeValue.trim();
    const el = node.parentElement;
    if (!text || !el || el.closest('script, style, #debug-log, option') || seen.has(el) || !shown(el)) continue;
    seen.add(el);
    if (rawKey.test(text)) found.push('raw key ' + where(el) + ': ' + text);
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = range.getBoundingClientRect();
    if (box.width === 0) continue;
    if (box.right > innerWidth + 1 || box.left < -1) found.push('past the window ' + where(el) + ': ' + text.slice(0, 60));
    // An ellipsis or a clipping box around the text.
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.textOverflow === 'ellipsis' && e.scrollWidth > e.clientWidth + 1) {
        found.push('ellipsis ' + where(e) + ': ' + text.slice(0, 60));
        break;
      }
      if (!clips(style)) continue;
      // A scrolling box shows its overflow by scrolling; only what sticks out sideways
      // of a box that does not scroll that way is lost.
      const outer = e.getBoundingClientRect();
      const cutX = style.overflowX !== 'auto' && style.overflowX !== 'scroll' && (box.right > outer.right + 1 || box.left < outer.left - 1);
      const cutY = style.overflowY !== 'auto' && style.overflowY !== 'scroll' && (box.bottom > outer.bottom + 1 || box.top < outer.top - 1);
      if (cutX || cutY) found.push('clipped by ' + where(e) + ': ' + text.slice(0, 60));
      break;
    }
  }
  if (document.documentElement.scrollWidth > innerWidth + 1) found.push('the page scrolls sideways: ' + document.documentElement.scrollWidth + ' > ' + innerWidth);
  return found;`;
