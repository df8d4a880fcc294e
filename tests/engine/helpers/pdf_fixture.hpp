#pragma once
// PDFs typeset by the tests with cairo, as a book's pages are: a heading starts a page,
// paragraphs are indented and wrapped, every page carries its number at the foot and
// every page but a chapter's first a running head. Pictures are set between paragraphs.

#include <cairo.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

inline constexpr double kPdfWidth = 595, kPdfHeight = 842, kPdfMargin = 72;
inline constexpr const char* kRunningHead = "THE LANTERN KEEPER";
// Marks a forced line end inside a word, as a typesetter's hyphenation makes it: the
// hyphen before it ends the line.
inline constexpr std::string_view kBreak = "\x01";

// Where a picture was set, in points from the page's top left.
struct PlacedPicture {
  int page = 0;  // from 1
  double left = 0, top = 0, width = 0, height = 0;
  std::size_t after_paragraph = 0;  // paragraphs set before it on the whole document
};

class PdfWriter {
 public:
  PdfWriter(const std::filesystem::path& path, const std::string& title);
  ~PdfWriter();
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  // A new page with `heading` at its top.
  void heading(const std::string& heading);
  // One paragraph; it goes on over the page's foot to the next page.
  void paragraph(const std::string& text);
  // Whether `text` still fits on this page.
  bool fits(const std::string& text);
  // A picture `width` × `height` points at the left margin, drawn by `draw` in a space
  // whose origin is its top left; a new page when it does not fit.
  PlacedPicture picture(double width, double height, const std::function<void(cairo_t*)>& draw);
  // A thin rule across the text block, as under a footnote separator.
  void rule();
  // Every later page gets a mark (a publisher's logo) of `side` points at the top right
  // corner of its text block, in the margin, drawn by `draw`.
  void mark_pages(double side, std::function<void(cairo_t*)> draw);

  // A chapter: `heading`, then paragraphs from `source` (1, 2, …) until its last page of
  // `pages` is full; answers the paragraphs as typeset.
  std::vector<std::string> chapter(const std::string& heading, int pages,
                                   const std::function<std::string(int)>& source);

  int pages() const { return page_; }

 private:
  struct Deleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    void operator()(cairo_t* c) const { cairo_destroy(c); }
  };
  void new_page(bool running_head);
  std::vector<std::string> wrap(const std::string& text);

  std::unique_ptr<cairo_surface_t, Deleter> surface_;
  std::unique_ptr<cairo_t, Deleter> cr_;
  int page_ = 0;
  double y_ = kPdfMargin;
  std::size_t paragraphs_ = 0;
  double mark_side_ = 0;
  std::function<void(cairo_t*)> mark_;
};

// Text as the reader sees it: each broken word mended (joined) or kept with its hyphen,
// the marks gone.
std::string as_read(std::string text, bool mended);

}  // namespace testsupport
