/*
 * Typesets small book-like PDFs with cairo and reports what was placed where, so tests can compare
 * a reader's result with it. All drawing methods share one cursor, `y_`, the top of the next free
 * line measured down from the page's top, and new_page resets it. Paragraphs are wrapped by
 * measuring the text in the current font, so the font size has to be set before measuring as well
 * as before drawing.
 */
#include "helpers/pdf_fixture.hpp"

#include <cairo-pdf.h>

namespace testsupport {

namespace {

constexpr double kBodySize = 11, kLead = 14, kHeadingSize = 20, kIndent = 16;

}  // namespace

PdfWriter::PdfWriter(const std::filesystem::path& path, const std::string& title)
    : surface_(cairo_pdf_surface_create(path.c_str(), kPdfWidth, kPdfHeight)), cr_(cairo_create(surface_.get())) {
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_select_font_face(cr_.get(), "DejaVu Serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

// Finishing completes the file while the drawing context still exists; the members are released
// after this.
PdfWriter::~PdfWriter() { cairo_surface_finish(surface_.get()); }

void PdfWriter::heading(const std::string& heading) {
  new_page(false);
  cairo_set_font_size(cr_.get(), kHeadingSize);
  // cairo places text by its baseline, hence the font size added to the top.
  cairo_move_to(cr_.get(), kPdfMargin, y_ + kHeadingSize);
  cairo_show_text(cr_.get(), heading.c_str());
  // Moves down 50 points, so the first paragraph under a heading starts at 72 + 50 = 122.
  y_ += kHeadingSize * 2.5;
}

bool PdfWriter::fits(const std::string& text) {
  // The text block ends at 842 - 72 = 770. From y 740, two lines reach 768 and fit; three reach
  // 782 and do not.
  return y_ + kLead * static_cast<double>(wrap(text).size()) <= kPdfHeight - kPdfMargin;
}

void PdfWriter::paragraph(const std::string& text) {
  if (page_ == 0) new_page(false);
  const auto lines = wrap(text);
  cairo_set_source_rgb(cr_.get(), 0, 0, 0);
  cairo_set_font_size(cr_.get(), kBodySize);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Tested for each line, so a paragraph breaks between lines and its rest continues under a
    // running head.
    if (y_ + kLead > kPdfHeight - kPdfMargin) {
      new_page(true);
      // The page's furniture is set smaller; the paragraph goes on in its own size.
      cairo_set_font_size(cr_.get(), kBodySize);
    }
    // A book's paragraphs start indented.
    cairo_move_to(cr_.get(), kPdfMargin + (i == 0 ? kIndent : 0), y_ + kBodySize);
    cairo_show_text(cr_.get(), lines[i].c_str());
    y_ += kLead;
  }
  y_ += kLead * 0.6;
  ++paragraphs_;
}

PlacedPicture PdfWriter::picture(double width, double height, const std::function<void(cairo_t*)>& draw) {
  // On an empty document the picture opens the first page without a running head; later page
  // changes get one.
  if (page_ == 0 || y_ + height + kLead > kPdfHeight - kPdfMargin) new_page(page_ > 0);
  // Half a line of space goes above the picture, and y_ then moves on by the height and a line and
  // a half, leaving a whole line below.
  const PlacedPicture placed{page_, kPdfMargin, y_ + kLead * 0.5, width, height, paragraphs_};
  // Saving and restoring keeps the shift, the clip and any colour or font set by `draw` away from
  // the text that follows.
  cairo_save(cr_.get());
  cairo_translate(cr_.get(), placed.left, placed.top);
  cairo_rectangle(cr_.get(), 0, 0, width, height);
  cairo_clip(cr_.get());
  draw(cr_.get());
  cairo_restore(cr_.get());
  y_ += height + kLead * 1.5;
  return placed;
}

void PdfWriter::rule() {
  if (page_ == 0) new_page(false);
  cairo_set_source_rgb(cr_.get(), 0, 0, 0);
  cairo_set_line_width(cr_.get(), 0.5);
  cairo_move_to(cr_.get(), kPdfMargin, y_ + kLead * 0.5);
  cairo_line_to(cr_.get(), kPdfWidth - kPdfMargin, y_ + kLead * 0.5);
  cairo_stroke(cr_.get());
  y_ += kLead;
}

void PdfWriter::mark_pages(double side, std::function<void(cairo_t*)> draw) {
  // Takes effect in new_page, so the page already begun stays unmarked.
  mark_side_ = side;
  mark_ = std::move(draw);
}

std::vector<std::string> PdfWriter::chapter(const std::string& title, int pages,
                                            const std::function<std::string(int)>& source) {
  std::vector<std::string> out;
  heading(title);
  // heading has already opened the chapter's first page: begun on page 3 with 5 pages, the chapter
  // ends on page 7.
  const int last_page = page_ + pages - 1;
  for (int n = 1;; ++n) {
    const std::string text = source(n);
    // The last page ends when the next paragraph would run past it.
    if (page_ == last_page && !fits(text)) break;
    paragraph(text);
    out.push_back(text);
  }
  return out;
}

void PdfWriter::new_page(bool running_head) {
  // Emits the page before; the last one is left to the finish in the destructor.
  if (page_ > 0) cairo_show_page(cr_.get());
  ++page_;
  cairo_set_source_rgb(cr_.get(), 0, 0, 0);
  cairo_set_font_size(cr_.get(), 9);
  if (running_head) {
    cairo_move_to(cr_.get(), kPdfMargin, 40);
    cairo_show_text(cr_.get(), kRunningHead);
  }
  if (mark_) {
    cairo_save(cr_.get());
    cairo_translate(cr_.get(), kPdfWidth - kPdfMargin - mark_side_, 16);
    mark_(cr_.get());
    cairo_restore(cr_.get());
    cairo_set_source_rgb(cr_.get(), 0, 0, 0);
  }
  const std::string folio = std::to_string(page_);
  cairo_move_to(cr_.get(), kPdfWidth / 2, kPdfHeight - 36);
  cairo_show_text(cr_.get(), folio.c_str());
  y_ = kPdfMargin;
}

// Fills lines greedily, and always returns at least one, which is empty for empty text.
std::vector<std::string> PdfWriter::wrap(const std::string& text) {
  // new_page leaves the smaller size of the page number set, which would make the lines measure
  // too short.
  cairo_set_font_size(cr_.get(), kBodySize);
  std::vector<std::string> lines(1);
  std::string word;
  const auto fits_line = [&](const std::string& s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr_.get(), s.c_str(), &e);
    return e.x_advance <= kPdfWidth - 2 * kPdfMargin;
  };
  const auto place = [&](const std::string& w) {
    const std::string joined = lines.back().empty() ? w : lines.back() + " " + w;
    if (fits_line(joined)) lines.back() = joined;
    else lines.push_back(w);
  };
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The step past the end places the last word.
    if (i == text.size() || text[i] == ' ') {
      if (!word.empty()) place(word);
      word.clear();
    } else if (text.compare(i, kBreak.size(), kBreak) == 0) {
      // "lan-", kBreak, "tern" puts "lan-" on the current line if it fits and starts a new line,
      // where "tern" follows.
      place(word);
      lines.emplace_back();
      word.clear();
    } else {
      word.push_back(text[i]);
    }
  }
  return lines;
}

std::string as_read(std::string text, bool mended) {
  const std::string joint = std::string("-") + std::string(kBreak);
  // With `mended`, the same word reads "lantern", otherwise "lan-tern". Each pass removes one
  // mark, so the loop ends; a mark with no hyphen before it stays.
  for (auto at = text.find(joint); at != std::string::npos; at = text.find(joint))
    text.replace(at, joint.size(), mended ? "" : "-");
  return text;
}

}  // namespace testsupport
