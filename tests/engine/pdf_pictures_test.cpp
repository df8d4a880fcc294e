// Pictures of a PDF carried into the EPUB: found on the rendered page as ink outside the
// words, rendered at book resolution, listed in the package and set between the
// paragraphs where they stood.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/zip.hpp"
#include "engine/epub/xml.hpp"
#include "engine/pdf/layout.hpp"
#include "engine/pdf/pictures.hpp"
#include "helpers/engine_process.hpp"
#include "helpers/epubcheck.hpp"
#include "helpers/pdf_fixture.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using engine::pdf::Box;

// A page of 200 × 200 points on 2-point cells with these rectangles inked.
engine::pdf::InkGrid grid_with(const std::vector<Box>& inked) {
  // Cells are stored row by row, so the cell at column x and row y is ink[y * 100 + x].
  engine::pdf::InkGrid g{100, 100, 2, std::vector<std::uint8_t>(100 * 100, 0)};
  // Points are halved into cells, and the right and bottom edges are exclusive: {20, 20, 100, 80}
  // inks columns 10 to 49 of rows 10 to 39. Boxes must lie within 0 to 200 points, as nothing
  // clips them here, and on even coordinates if they are to come back exactly.
  for (const Box& b : inked)
    for (int y = static_cast<int>(b.top / 2); y < static_cast<int>(b.bottom / 2); ++y)
      for (int x = static_cast<int>(b.left / 2); x < static_cast<int>(b.right / 2); ++x) g.ink[y * 100 + x] = 1;
  return g;
}

TEST(PdfPictures, RegionsAreInkOutsideTheWordsLargeEnoughAndNotTintedText) {
  struct Case {
    std::string name;
    std::vector<Box> ink, words, expected;
  };
  // The sizes mark out what counts as a picture. A rule 2 points high and an ornament of 20 × 20
  // points give nothing, while two parts with a gap of 4 points, two cells, come back as one box.
  // The chart's labels cover 600 of its 12000 square points, 5 %, and it stays a picture; the
  // tinted box's words cover 8256 of 14400, about 57 %, and it is taken for text.
  const Case cases[] = {
      {"one block of ink", {{20, 20, 100, 80}}, {}, {{20, 20, 100, 80}}},
      {"words alone are no picture", {{20, 20, 120, 32}, {20, 40, 120, 52}}, {{20, 20, 120, 32}, {20, 40, 120, 52}}, {}},
      {"a rule across the text", {{10, 100, 190, 102}}, {}, {}},
      {"an ornament too small", {{90, 90, 110, 110}}, {}, {}},
      {"two parts of a drawing close together", {{20, 20, 60, 80}, {64, 20, 100, 80}}, {}, {{20, 20, 100, 80}}},
      {"a frame with a drawing inside",
       {{10, 10, 150, 12}, {10, 118, 150, 120}, {10, 10, 12, 120}, {148, 10, 150, 120}, {60, 50, 90, 70}},
       {},
       {{10, 10, 150, 120}}},
      {"a chart with a few labels", {{20, 20, 140, 120}}, {{30, 100, 60, 110}, {80, 100, 110, 110}}, {{20, 20, 140, 120}}},
      {"a tinted box of text",
       {{10, 10, 190, 90}},
       {{14, 14, 186, 26}, {14, 30, 186, 42}, {14, 46, 186, 58}, {14, 62, 186, 74}},
       {}},
      {"two pictures, top to bottom", {{20, 120, 80, 180}, {20, 20, 80, 80}}, {}, {{20, 20, 80, 80}, {20, 120, 80, 180}}},
  };
  for (const Case& c : cases) {
    const auto found = engine::pdf::find_picture_regions(grid_with(c.ink), c.words);
    // The sizes must agree before the loop below indexes c.expected by the positions in found. A
    // mismatch ends the whole test, so the cases after it do not run.
    ASSERT_EQ(found.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < found.size(); ++i) {
      // Boxes are compared by position and not as a set, so the order counts too: the last case
      // inks the lower picture first and still expects the upper one first.
      EXPECT_EQ(std::tie(found[i].left, found[i].top, found[i].right, found[i].bottom),
                std::tie(c.expected[i].left, c.expected[i].top, c.expected[i].right, c.expected[i].bottom))
          << c.name;
    }
  }
}

engine::pdf::Line line(std::string text, double size, double top, double left) {
  // The box is as high as the type size. Sizes above 12 stand for headings and end 100 points
  // after their left edge; the others reach 523, which is the page width of 595 less a margin of
  // 72. A body line thus looks full whatever its text, and a paragraph's start has to show by its
  // indent.
  return {std::move(text), size, top, top + size, left, size > 12 ? left + 100 : 523};
}

TEST(PdfPictures, APictureWaitsForTheParagraphItInterruptsAndOpensTheChapterItStandsAbove) {
  using engine::pdf::PagePicture;
  std::vector<engine::pdf::Page> pages(3);
  for (auto& p : pages) p.width = 595, p.height = 842;
  // Body lines stand 14 points apart, and a left edge of 88 instead of 72 marks a paragraph's
  // first line. The last line here stops without a full stop, and the next page's text begins at
  // 72, so the paragraph is still open at the page's end.
  pages[0].lines = {line("One", 20, 100, 72), line("It began on a grey morning when the keeper", 11, 140, 88),
                    line("climbed the stair and looked out over the", 11, 154, 72),
                    line("grey sea and the harbour wall and the", 11, 168, 72)};
  // The paragraph runs on over the next page, below a picture at its top.
  pages[1].pictures = {PagePicture{100, 200, 72, 300, 0}};
  pages[1].lines = {line("water and the boats.", 11, 220, 72), line("Then night fell.", 11, 234, 88),
                    line("The lamp was lit at once.", 11, 248, 72)};
  // A picture above a chapter's heading opens that chapter.
  pages[2].pictures = {PagePicture{100, 180, 72, 300, 1}};
  pages[2].lines = {line("Two", 20, 200, 72), line("Morning came.", 11, 240, 88)};

  const auto layout = engine::pdf::lay_out(pages, engine::pdf::Mode::Book, true);
  // Each chapter is flattened to a list of strings so that one matcher can check text, pictures
  // and their order together. A block whose picture number is 0 or more is a picture; the number
  // is the last value given to PagePicture above.
  std::vector<std::vector<std::string>> chapters;
  for (const auto& c : layout.chapters) {
    chapters.emplace_back();
    for (const auto& b : c.blocks)
      chapters.back().push_back(b.picture >= 0 ? "picture " + std::to_string(b.picture) : b.text);
  }
  // Picture 0 stands above "water and the boats." on its page but comes after the joined
  // paragraph, which it must not cut in two. Picture 1 stands above the heading "Two" but comes
  // after it, inside the second chapter and not at the end of the first.
  EXPECT_THAT(chapters,
              testing::ElementsAre(
                  testing::ElementsAre("One",
                                       "It began on a grey morning when the keeper climbed the stair and looked out "
                                       "over the grey sea and the harbour wall and the water and the boats.",
                                       "picture 0", "Then night fell. The lamp was lit at once."),
                  testing::ElementsAre("Two", "picture 1", "Morning came.")));
  EXPECT_EQ(layout.counts.pictures_placed, 2);
}

struct Deleter {
  // Cairo counts references, so this gives up only the holder's own. A context that still draws
  // from the surface keeps it alive, which lets photograph() release its image while it is the
  // source of cr.
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, Deleter>;

// A photograph: 100 × 60 pixels of many colours, drawn over the whole picture.
void photograph(cairo_t* cr, double width, double height) {
  Surface photo(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 100, 60));
  // Cairo needs a flush before its pixels are written directly and a mark_dirty afterwards;
  // otherwise it may go on using what it held before.
  cairo_surface_flush(photo.get());
  // The fixed seed gives the same pixels on each call. The test of a picture stored once depends
  // on this, as its three photographs must be identical.
  unsigned state = 7;
  auto* data = cairo_image_surface_get_data(photo.get());
  const int stride = cairo_image_surface_get_stride(photo.get());
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) {
      // A linear congruential step, where unsigned overflow simply wraps. The low bits of such a
      // sequence repeat quickly, so the colour is taken from the upper 24 bits.
      state = state * 1103515245u + 12345u;
      const std::uint32_t px = (state >> 8) & 0xffffff;
      std::memcpy(data + y * stride + x * 4, &px, 4);
    }
  cairo_surface_mark_dirty(photo.get());
  // This changes the caller's transformation and does not restore it. A picture of 200 × 120
  // points draws each pixel as 2 × 2 points.
  cairo_scale(cr, width / 100, height / 60);
  cairo_set_source_surface(cr, photo.get(), 0, 0);
  cairo_paint(cr);
}

// A diagram: a frame, a red disc, a blue bar and a label set inside it.
void diagram(cairo_t* cr, double width, double height) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  // The path is inset by half the line width, so the 1-point stroke stays wholly inside the
  // picture's width and height.
  cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
  // At 160 × 100 the disc has its centre at (80, 50) and a radius of 46. The bar, drawn over it
  // later, begins at y = 86, and the label's baseline is at y = 16, so the centre stays red for
  // the pixel check in the test below.
  cairo_arc(cr, width / 2, height / 2, height / 2 - 4, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.1, 0.2, 0.8);
  cairo_rectangle(cr, 4, height - 14, width - 8, 10);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_font_size(cr, 11);
  cairo_move_to(cr, 6, 16);
  cairo_show_text(cr, "Figure label");
}

struct Element {
  std::string tag;   // "p", "h1" or "img"
  std::string text;  // the paragraph's text, or the picture's src
};

std::vector<Element> elements_of(const std::string& xhtml) {
  std::vector<Element> out;
  auto doc = engine::epub::parse_xhtml(xhtml);
  // An ASSERT macro cannot be used in a function that returns a value, so the failure is recorded
  // here and the empty list returned by hand.
  EXPECT_TRUE(doc);
  if (!doc) return out;
  // Walks the tree in document order. The lambda receives itself as self in order to recurse, and
  // needs the written return type for that. It does not descend into a p or h1, so an img inside
  // one would not be listed.
  const auto visit = [&](auto&& self, xmlNode* n) -> void {
    for (xmlNode* c = n->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const std::string tag = reinterpret_cast<const char*>(c->name);
      if (tag == "p" || tag == "h1") {
        out.push_back({tag, engine::epub::text_content(c)});
      } else if (tag == "img") {
        // xmlGetProp returns a copy the caller must free, or null when the attribute is missing.
        // The text is copied into the element before the free, and a missing src becomes an empty
        // string.
        xmlChar* src = xmlGetProp(c, BAD_CAST "src");
        out.push_back({tag, src ? reinterpret_cast<const char*>(src) : ""});
        xmlFree(src);
      } else {
        self(self, c);
      }
    }
  };
  visit(visit, xmlDocGetRootElement(doc->get()));
  return out;
}

std::string paragraph(char name) {
  // The first 11 characters, such as "Paragraph A", tell the paragraphs apart; the order check
  // below cuts the text to that length.
  return std::string("Paragraph ") + name + " tells how the keeper carried the lamp up the winding stair while the "
         "gulls wheeled over the grey water and the boats came home before the night.";
}

TEST(PdfPictures, PicturesAreCarriedIntoTheBookBetweenTheParagraphsWhereTheyStood) {
  ASSERT_TRUE(fs::exists(testsupport::kCheckerJar)) << "scripts/deps installs epubcheck";
  testsupport::TempDir dir;
  const fs::path pdf_path = dir.path() / "pictures.pdf";
  testsupport::PlacedPicture drawing;
  {
    // The inner scope destroys the writer before the engine is started on the file. The drawing's
    // placement is declared outside it because its size is needed for the checks at the end.
    testsupport::PdfWriter pdf(pdf_path, "Pictures");
    pdf.heading("Pictures");
    pdf.paragraph(paragraph('A'));
    pdf.picture(200, 120, [](cairo_t* cr) { photograph(cr, 200, 120); });
    pdf.paragraph(paragraph('B'));
    // A line across the text that must not become a picture: the count stays 2, and nothing is
    // expected between paragraphs B and C.
    pdf.rule();
    pdf.paragraph(paragraph('C'));
    drawing = pdf.picture(160, 100, [](cairo_t* cr) { diagram(cr, 160, 100); });
    pdf.paragraph(paragraph('D'));
  }
  const auto env = testsupport::engine_env(dir.path() / "state.db", {{"XDG_RUNTIME_DIR", dir.path().string()}});
  const auto run = testsupport::run_one_shot({"convert-pdf", pdf_path.string()}, env);
  // With these arguments a parse failure gives a discarded value instead of an exception. That is
  // not an object, so the next check fails and prints the raw output.
  const json reply = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << run.out;
  EXPECT_EQ(reply.value("pictures", -1), 2);

  const fs::path epub = reply.at("epub_path").get<std::string>();
  EXPECT_THAT(testsupport::checker_errors(epub, dir.path() / "report.json"), testing::IsEmpty());
  auto zip = util::ZipReader::open(epub);
  ASSERT_TRUE(zip) << zip.error();

  const std::string opf = *zip->read("OEBPS/content.opf");
  EXPECT_THAT(opf, testing::HasSubstr(R"(href="images/picture0001.jpg" media-type="image/jpeg")"))
      << "a photograph is kept as JPEG";
  EXPECT_THAT(opf, testing::HasSubstr(R"(href="images/picture0002.png" media-type="image/png")"))
      << "a drawing is kept as PNG";

  const auto elements = elements_of(*zip->read("OEBPS/text/ch001.xhtml"));
  std::vector<std::string> order;
  // Paragraphs are reduced to their first 11 characters, while headings and pictures keep their
  // tag and full text, so one list shows where each picture stands.
  for (const Element& e : elements) order.push_back(e.tag == "p" ? e.text.substr(0, 11) : e.tag + " " + e.text);
  EXPECT_THAT(order, testing::ElementsAre("h1 Pictures", "Paragraph A", "img ../images/picture0001.jpg",
                                          "Paragraph B", "Paragraph C", "img ../images/picture0002.png",
                                          "Paragraph D"));
  for (const Element& e : elements)
    EXPECT_THAT(e.text, testing::Not(testing::HasSubstr("Figure label"))) << "the label is part of the picture";

  // The photograph's file is a JPEG; the drawing's a PNG of its size at 150 dpi with
  // the disc red at its middle.
  const std::string jpeg = *zip->read("OEBPS/images/picture0001.jpg");
  EXPECT_TRUE(jpeg.starts_with("\xff\xd8\xff")) << "JPEG";
  const std::string png = *zip->read("OEBPS/images/picture0002.png");
  struct Reader {
    std::string_view bytes;
    // Cairo asks for an exact number of bytes and takes no partial answer, so a remainder that is
    // too short is an error. Each read drops the bytes it delivered from the front of the view,
    // which only borrows them from png.
    static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
      auto* r = static_cast<Reader*>(closure);
      if (r->bytes.size() < length) return CAIRO_STATUS_READ_ERROR;
      std::memcpy(data, r->bytes.data(), length);
      r->bytes.remove_prefix(length);
      return CAIRO_STATUS_SUCCESS;
    }
  } reader{png};
  Surface image(cairo_image_surface_create_from_png_stream(&Reader::read, &reader));
  ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
  const int w = cairo_image_surface_get_width(image.get()), h = cairo_image_surface_get_height(image.get());
  // Points become pixels at 150 / 72, so 160 × 100 points give about 333 × 208 pixels. The
  // tolerance of 12 pixels is a little under 6 points.
  EXPECT_NEAR(w, drawing.width * 150 / 72, 12);
  EXPECT_NEAR(h, drawing.height * 150 / 72, 12);
  cairo_surface_flush(image.get());
  // A pixel is a 32-bit number in the machine's byte order with red in bits 16 to 23 and green in
  // bits 8 to 15. The disc's red of 0.85 is about 217 and its green of 0.1 about 25, well clear of
  // the limits 180 and 60.
  std::uint32_t middle;
  std::memcpy(&middle,
              cairo_image_surface_get_data(image.get()) + (h / 2) * cairo_image_surface_get_stride(image.get()) +
                  (w / 2) * 4,
              4);
  EXPECT_GT((middle >> 16) & 0xff, 180u) << std::hex << middle;
  EXPECT_LT((middle >> 8) & 0xff, 60u) << std::hex << middle;
}

TEST(PdfPictures, ALogoAtTheSamePlaceInTheMarginOfEveryPageIsLeftOutAsAPublisherMark) {
  ASSERT_TRUE(fs::exists(testsupport::kCheckerJar)) << "scripts/deps installs epubcheck";
  testsupport::TempDir dir;
  const fs::path pdf_path = dir.path() / "marked.pdf";
  int pages = 0;
  {
    testsupport::PdfWriter pdf(pdf_path, "Marked");
    pdf.mark_pages(40, [](cairo_t* cr) {
      cairo_set_source_rgb(cr, 0.1, 0.2, 0.8);
      cairo_rectangle(cr, 0, 0, 40, 40);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
      cairo_arc(cr, 20, 20, 12, 0, 2 * M_PI);
      cairo_fill(cr);
    });
    pdf.chapter("Marked", 4, [](int n) { return paragraph(static_cast<char>('A' + n % 26)); });
    pdf.picture(160, 100, [](cairo_t* cr) { diagram(cr, 160, 100); });
    // Read after the text and the picture are placed, so that it counts the pages they really
    // filled; the number of dropped marks is held against it.
    pages = pdf.pages();
  }
  const auto env = testsupport::engine_env(dir.path() / "state.db", {{"XDG_RUNTIME_DIR", dir.path().string()}});
  const auto run = testsupport::run_one_shot({"convert-pdf", pdf_path.string()}, env);
  const json reply = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << run.out;
  EXPECT_EQ(reply.value("pictures", -1), 1) << "the picture in the text, not the logo";
  EXPECT_EQ(reply.value("publisher_marks_dropped", -1), pages) << "the logo of each page";

  const fs::path epub = reply.at("epub_path").get<std::string>();
  EXPECT_THAT(testsupport::checker_errors(epub, dir.path() / "report.json"), testing::IsEmpty());
  auto zip = util::ZipReader::open(epub);
  ASSERT_TRUE(zip) << zip.error();
  std::vector<std::string> images;
  for (const std::string& name : zip->names())
    if (name.starts_with("OEBPS/images/")) images.push_back(name);
  // The text's picture has the number 1 and is the only image file, so the dropped logos neither
  // use up a number nor leave a file in the package.
  EXPECT_THAT(images, testing::ElementsAre("OEBPS/images/picture0001.png"));
}

TEST(PdfPictures, ABookOfPicturesWithoutTextIsRefusedAsAScanAndLeavesNoFolder) {
  testsupport::TempDir dir;
  const fs::path pdf_path = dir.path() / "scan.pdf";
  {
    testsupport::PdfWriter pdf(pdf_path, "Scan");
    pdf.picture(400, 600, [](cairo_t* cr) { photograph(cr, 400, 600); });
  }
  const auto env = testsupport::engine_env(dir.path() / "state.db", {{"XDG_RUNTIME_DIR", dir.path().string()}});
  const auto run = testsupport::run_one_shot({"convert-pdf", pdf_path.string()}, env);
  // The whole object is compared, so an additional key in the reply would fail as well as another
  // message.
  EXPECT_EQ(json::parse(run.out, nullptr, false),
            (json{{"ok", false}, {"error", "this PDF has no text to read (a scanned book needs OCR first)"}}));
  // is_empty throws when the path does not exist, so this also needs the "tarno" folder itself to
  // remain, with nothing in it.
  EXPECT_TRUE(fs::is_empty(dir.path() / "tarno")) << "the conversion folder is removed";
}

TEST(PdfPictures, APictureThatManyPagesShowIsStoredOnceAndTheFolderKeepsTheBookAlone) {
  ASSERT_TRUE(fs::exists(testsupport::kCheckerJar)) << "scripts/deps installs epubcheck";
  testsupport::TempDir dir;
  const fs::path pdf_path = dir.path() / "plates.pdf";
  {
    testsupport::PdfWriter pdf(pdf_path, "Plates");
    for (const char* heading : {"One", "Two", "Three"}) {
      pdf.heading(heading);
      pdf.paragraph(paragraph('A'));
      pdf.picture(200, 120, [](cairo_t* cr) { photograph(cr, 200, 120); });
      pdf.paragraph(paragraph('B'));
    }
  }
  const auto env = testsupport::engine_env(dir.path() / "state.db", {{"XDG_RUNTIME_DIR", dir.path().string()}});
  const auto run = testsupport::run_one_shot({"convert-pdf", pdf_path.string()}, env);
  const json reply = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << run.out;
  // This counts placements and not files: the three identical photographs are expected as one file
  // below.
  EXPECT_EQ(reply.value("pictures", -1), 3) << "placed on each page";

  const fs::path epub = reply.at("epub_path").get<std::string>();
  EXPECT_THAT(testsupport::checker_errors(epub, dir.path() / "report.json"), testing::IsEmpty());
  auto zip = util::ZipReader::open(epub);
  ASSERT_TRUE(zip) << zip.error();
  std::vector<std::string> images, shown;
  for (const std::string& name : zip->names()) {
    if (name.starts_with("OEBPS/images/")) images.push_back(name);
    if (!name.starts_with("OEBPS/text/")) continue;
    for (const Element& e : elements_of(*zip->read(name)))
      if (e.tag == "img") shown.push_back(e.text);
  }
  EXPECT_THAT(images, testing::ElementsAre("OEBPS/images/picture0001.jpg"));
  EXPECT_THAT(shown, testing::Each(testing::Eq("../images/picture0001.jpg")));
  // Each() also passes on an empty list, so the number of pictures shown has to be checked
  // separately.
  EXPECT_EQ(shown.size(), 3u);

  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(reply.at("preview_root").get<std::string>()))
    kept.push_back(entry.path().filename().string());
  EXPECT_THAT(kept, testing::UnorderedElementsAre("plates.epub", "source.epub")) << "the pictures' working files are gone";
  // The book named after the PDF is the folder's source.epub, which Proof & Fix corrects.
  EXPECT_EQ(fs::read_symlink(fs::path(reply.at("preview_root").get<std::string>()) / "plates.epub"), "source.epub");
}

struct MeasuredRun {
  std::string out;
  std::optional<long> peak_kilobytes;  // none when it did not end
};

// A one-shot run whose own peak is read from its end: the peak of all the children, as
// getrusage tells it, holds the checker's JVM of every test that ran before in this process.
MeasuredRun measured_one_shot(const std::vector<std::string>& args, const testsupport::Env& env,
                              const fs::path& reply) {
  // The strings are completed before pointers into them are collected. Adding to either vector
  // afterwards could move the strings and leave argv or envp dangling.
  std::vector<std::string> argv_strings{TARNO_ENGINE_BIN}, env_strings;
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    // An inherited variable that env also sets is left out, so the engine sees each overridden
    // name, such as XDG_RUNTIME_DIR, with the test's value alone.
    if (std::ranges::none_of(env, [&](const auto& kv) { return kv.first == name; })) env_strings.emplace_back(entry);
  }
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& a : argv_strings) argv.push_back(a.data());
  for (auto& e : env_strings) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  // The reply goes to a file and not a pipe, so the engine cannot block on a full pipe while this
  // process waits for its end. Both descriptors close on exec, but the copies dup2 makes on 0, 1
  // and 2 do not.
  const int out = ::open(reply.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (out < 0 || null < 0) throw std::runtime_error("cannot open the run's output");
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only what is safe between fork and exec in a process with threads.
    if (::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(null);
  // Checked only after both descriptors are closed, so a failed fork does not leak them.
  if (pid < 0) throw std::runtime_error("cannot start the engine");

  // Waits for the end with a generous ceiling, then reaps it with its own usage.
  bool in_time = true;
  // A pidfd becomes readable when the process ends but does not reap it, which leaves the usage
  // for wait4. If it cannot be opened, the wait below has no time limit.
  if (const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&ended, 1, 120'000)) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    // poll returns 0 after 120 seconds without an end. The child has not been reaped yet, so its
    // pid cannot have passed to another process when it is killed.
    in_time = ready == 1;
    if (!in_time) ::kill(pid, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  // Reaps the child in either case, so a killed run leaves no zombie. The status is not looked at:
  // if exec failed, the reply is empty and the caller's JSON check reports it.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  MeasuredRun run;
  run.out = testsupport::read_file(reply);
  // Linux gives ru_maxrss in kilobytes. A run that was killed gets no figure, as its peak would
  // describe only part of the work.
  if (in_time) run.peak_kilobytes = usage.ru_maxrss;
  return run;
}

TEST(PdfPictures, APosterSizedPageIsReadInBoundedMemory) {
  ASSERT_TRUE(fs::exists(testsupport::kCheckerJar)) << "scripts/deps installs epubcheck";
  testsupport::TempDir dir;
  const fs::path pdf_path = dir.path() / "poster.pdf";
  // On cells of 2 points, as grid_with uses, this side would need 23000 × 23000 one-byte cells,
  // about 504 MiB and more than the limit checked below. The map has to become coarser as the page
  // grows.
  constexpr double kSide = 46'000;
  {
    Surface surface(cairo_pdf_surface_create(pdf_path.c_str(), kSide, kSide));
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_font_size(cr, 11);
    // Four short lines of text, because a PDF with pictures and no text is refused as a scan.
    for (int i = 0; i < 4; ++i) {
      cairo_move_to(cr, 200, kSide / 2 + 14 * i);
      cairo_show_text(cr, paragraph(static_cast<char>('A' + i)).substr(0, 60).c_str());
    }
    cairo_translate(cr, 200, kSide / 2 + 200);
    diagram(cr, 400, 300);
    // The context holds a reference to the surface, so it must go first; the surface's own release
    // at the end of the scope then finishes the PDF before the engine reads it.
    cairo_destroy(cr);
  }
  const auto env = testsupport::engine_env(dir.path() / "state.db", {{"XDG_RUNTIME_DIR", dir.path().string()}});
  const auto run = measured_one_shot({"convert-pdf", pdf_path.string()}, env, dir.path() / "reply.json");
  ASSERT_TRUE(run.peak_kilobytes) << "the engine did not end";
  EXPECT_LT(*run.peak_kilobytes, 300 * 1024) << "kilobytes at the engine's peak";

  const json reply = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(reply.is_object() && reply.value("ok", false)) << run.out;
  EXPECT_EQ(reply.value("pictures", -1), 1) << "the drawing is still found on the coarser map";
  EXPECT_THAT(testsupport::checker_errors(reply.at("epub_path").get<std::string>(), dir.path() / "report.json"),
              testing::IsEmpty());
}

}  // namespace
