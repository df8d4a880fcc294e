// What the tidy dialog offers and what it will roughly cost: the chapters it lists, the
// paragraphs each holds, and the price of labelling them.

const inputTokensPerParagraph = 177;
const outputTokensPerParagraph = 15;

// Paragraph and heading start tags: "<p" or "<h1".."<h6" before white space or ">".
export function paragraphCount(html) {
  return (String(html ?? '').match(/<(p|h[1-6])(\s|>)/gi) ?? []).length;
}

// Every chapter but the colophon, by its href or, without one, its id.
export function tidyChapters(chapters) {
  return chapters.filter((c) => !String(c.href || c.chapter_id || '').toLowerCase().includes('colophon'));
}

// US dollars, from rates per million tokens.
export function tidyCost(paragraphs, rates) {
  return (paragraphs * (inputTokensPerParagraph * rates.input + outputTokensPerParagraph * rates.output)) / 1_000_000;
}

export function costText(cost) {
  return cost < 0.01 ? '< $0.01' : `$${cost.toFixed(2)}`;
}
