// Names Proof & Fix works out itself: a chapter's pictures as paths inside the book
// (shown from data URLs the core reads out of it; each keeps its own path in
// data-tarno-src for saving), and the file name a saved book is offered under.

// A picture's src as a path from the top of the book: decoded, put after the chapter
// document's folder (a leading "/" starts at the top), "." and empty segments dropped,
// each ".." taking the segment before it.
export function resolvePicturePath(src, chapterHref) {
  let path = src;
  try {
    path = decodeURIComponent(src);
  } catch {
    path = src;
  }
  const folder = chapterHref.includes('/') ? chapterHref.slice(0, chapterHref.lastIndexOf('/') + 1) : '';
  const joined = path.startsWith('/') ? path.slice(1) : folder + path;
  const out = [];
  for (const segment of joined.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') out.pop();
    else out.push(segment);
  }
  return out.join('/');
}

// Pictures of `root` still to be given their data: a src that is no data, blob or web address.
export function picturesToLoad(root) {
  return [...root.querySelectorAll('img[src]')].filter((img) => {
    if (img.hasAttribute('data-tarno-src')) return false;
    return !/^(data:|blob:|https?:)/i.test(img.getAttribute('src') ?? '');
  });
}

// The title as a file name: characters file systems refuse become "-", at most 90 of them.
export function exportFileName(title, untitled) {
  const base = String(title ?? '').trim() || untitled;
  return `${base.replace(/[/\\:*?"<>|]/g, '-').slice(0, 90).trim()}.epub`;
}
