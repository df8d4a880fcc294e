// The engine's article tools, bundled into one script and run inside JavaScriptCore:
// Readability over a linkedom document picks a web page's article, and marked renders
// Markdown. Each entry takes and gives plain strings; the engine checks and cleans
// whatever comes back.
import './article_shims.js';
import { parseHTML } from 'linkedom';
import { Readability } from '@mozilla/readability';
import { marked } from 'marked';

function meta(document, names) {
  for (const name of names) {
    const node = document.querySelector(`meta[name="${name}"], meta[property="${name}"]`);
    const content = node && node.getAttribute('content');
    if (content && content.trim()) return content.trim();
  }
  return '';
}

globalThis.tarnoExtractArticle = (html) => {
  const { document } = parseHTML(html);
  const language = (document.documentElement && document.documentElement.getAttribute('lang')) || '';
  const author = meta(document, ['author', 'article:author', 'og:article:author']);
  const article = new Readability(document, { charThreshold: 200, keepClasses: false }).parse();
  if (!article || !article.content) return JSON.stringify(null);
  return JSON.stringify({
    title: article.title || '',
    author: article.byline || author,
    language: article.lang || language,
    html: article.content,
  });
};

globalThis.tarnoRenderMarkdown = (text) => marked.parse(text, { async: false, gfm: true });
