#include "engine/pdf/convert.hpp"

#include <stdlib.h>

#include <cld2/public/compact_lang_det.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "common/conversion_folder.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/paths.hpp"
#include "common/uuid.hpp"
#include "engine/epub/writer.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/pdf/blanks.hpp"
#include "engine/pdf/hyphens.hpp"
#include "engine/pdf/layout.hpp"
#include "engine/pdf/page_text.hpp"
#include "engine/pdf/pictures.hpp"

namespace engine::pdf {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr double kTableMargin = 4;

json failure(std::string error) {
  return json{{"ok", false}, {"error", std::move(error)}};
}

// The page's pictures stored in `pictures`, and its words without those that are part of
// a picture (a chart's labels, a caption set inside a drawing). A table is carried as a
// picture of itself: its cells read as a line of prose would glue its columns together.
std::vector<Word> take_pictures(const poppler::page& page, std::vector<Word> words, Page& into,
                                PictureStore& pictures) {
  const auto take = [&](const std::vector<Box>& regions) {
    for (const Box& region : regions) {
      const auto id = pictures.add(page, region);
      if (!id) continue;
      std::erase_if(words, [&](const Word& w) {
        const double x = (w.box.left + w.box.right) / 2, y = (w.box.top + w.box.bottom) / 2;
        return x > region.left && x < region.right && y > region.top && y < region.bottom;
      });
      into.pictures.push_back(PagePicture{region.top, region.bottom, region.left, region.right, *id});
    }
  };
  std::vector<Box> boxes;
  for (const Word& w : words) boxes.push_back(w.box);
  take(find_picture_regions(ink_grid(page), boxes));
  // A table's rules belong to its picture: a few points around its text.
  std::vector<Box> tables = table_regions(words);
  for (Box& t : tables) t = Box{t.left - kTableMargin, t.top - kTableMargin, t.right + kTableMargin, t.bottom + kTableMargin};
  take(tables);
  return words;
}

std::string trim(std::string_view s) { return pdf::trim(s, " \t\r\n"); }

std::string detect_language(const Layout& layout) {
  std::string sample;
  for (const Chapter& c : layout.chapters)
    for (const Block& b : c.blocks) {
      if (sample.size() > 50'000) break;
      sample += b.text + "\n";
    }
  bool reliable = false;
  const CLD2::Language lang = CLD2::DetectLanguage(sample.data(), static_cast<int>(sample.size()), true, &reliable);
  if (lang == CLD2::UNKNOWN_LANGUAGE || !reliable) return "und";
  return CLD2::LanguageCode(lang);
}

// The file names of the pictures the book shows, numbered in reading order.
std::map<int, std::string> picture_names(const Layout& layout, const PictureStore& pictures) {
  std::map<int, std::string> names;
  for (const Chapter& c : layout.chapters)
    for (const Block& b : c.blocks)
      if (b.picture >= 0 && !names.contains(b.picture))
        names[b.picture] = fmt::format("picture{:04}.{}", names.size() + 1,
                                       pictures.at(b.picture).extension);
  return names;
}

// One chapter as XHTML: its headings, paragraphs and pictures in reading order.
epub::XmlDoc chapter_document(const Chapter& chapter, const std::string& title, const std::string& lang,
                              const std::map<int, std::string>& picture_files) {
  static constexpr const char* kHeadings[] = {"h1", "h2", "h3"};
  epub::NewChapter doc = epub::new_chapter(lang, title);
  xmlNode* section = epub::add_element(doc.body, "section");
  if (chapter.references) epub::set_epub_type(section, "bibliography");
  for (const Block& b : chapter.blocks) {
    if (b.picture >= 0) {
      xmlNode* figure = epub::add_element(section, "figure");
      xmlSetProp(figure, BAD_CAST "class", BAD_CAST "picture");
      xmlNode* img = epub::add_element(figure, "img");
      xmlSetProp(img, BAD_CAST "src", BAD_CAST epub::BookWriter::picture_href(picture_files.at(b.picture)).c_str());
      xmlSetProp(img, BAD_CAST "alt", BAD_CAST "");
    } else if (b.level == 0 && b.text.find('\n') != std::string::npos) {
      // Verse keeps its lines.
      xmlNode* p = epub::add_element(section, "p");
      std::size_t from = 0;
      for (std::size_t end = b.text.find('\n'); ; end = b.text.find('\n', from)) {
        const std::string line = epub::xml_text(std::string_view(b.text).substr(from, end - from));
        xmlNodeAddContent(p, BAD_CAST line.c_str());
        if (end == std::string::npos) break;
        epub::add_element(p, "br");
        from = end + 1;
      }
    } else {
      epub::add_element(section, b.level > 0 ? kHeadings[std::clamp(b.level, 1, 3) - 1] : "p", b.text);
    }
  }
  return std::move(doc.doc);
}

std::expected<void, std::string> write_epub(const Layout& layout, const PictureStore& pictures,
                                            const std::string& title, const fs::path& path) {
  const std::string lang = detect_language(layout);
  const std::map<int, std::string> picture_files = picture_names(layout, pictures);
  auto book = epub::BookWriter::create(path, {"urn:uuid:" + util::random_uuid(), title, lang});
  if (!book) return std::unexpected(book.error());
  for (std::size_t i = 0; i < layout.chapters.size(); ++i) {
    const Chapter& c = layout.chapters[i];
    const std::string label = c.title.empty() ? (i == 0 ? title : fmt::format("{} {}", title, i + 1)) : c.title;
    const epub::XmlDoc doc = chapter_document(c, label, lang, picture_files);
    if (auto added = book->add_chapter(fmt::format("ch{:03}", i + 1), label, doc.get()); !added) return added;
  }
  for (const auto& [id, name] : picture_files) {
    const PictureFile& file = pictures.at(id);
    if (auto added = book->add_picture(name, file.media_type, file.path); !added) return added;
  }
  return book->close();
}

struct Options {
  std::string path;
  Mode mode = Mode::Book;
  bool repair = true;
  std::optional<std::string> model;
};

std::expected<Options, std::string> parse(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1].empty()) return std::unexpected(std::string(kNeedsPath));
  Options o;
  o.path = args[1];
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--mode" && i + 1 < args.size()) {
      const std::string& m = args[++i];
      if (m == "book") o.mode = Mode::Book;
      else if (m == "article") o.mode = Mode::Article;
      else if (m == "magazine") o.mode = Mode::Magazine;
      else return std::unexpected(fmt::format(fmt::runtime(kUnknownMode), util::debug_quoted(m)));
    } else if (a == "--no-hyphen-repair") {
      o.repair = false;
    } else if (a == "--hyphen-model" && i + 1 < args.size()) {
      o.model = args[++i];
    } else {
      return std::unexpected(fmt::format(fmt::runtime(kUnknownOption), util::debug_quoted(a)));
    }
  }
  return o;
}

// What a printing program writes when the document had no title: the name or address
// of the file it printed ("notes.html", "file:///…"), or "Untitled".
bool placeholder_title(const std::string& title) {
  static const std::regex placeholder(
      R"(^(untitled(\s+document)?|[a-z][a-z0-9+.-]*://.*|[^/\\]*\.(x?html?|pdf|docx?|odt|rtf|txt|md|tex|dvi|ps))$)",
      std::regex::icase);
  return std::regex_match(title, placeholder);
}

struct DocumentDeleter {
  void operator()(poppler::document* d) const { delete d; }
};

void quiet(const std::string&, void*) {}

}  // namespace

json run(const std::vector<std::string>& args, const Progress& progress) {
  auto options = parse(args);
  if (!options) return failure(options.error());
  poppler::set_debug_error_function(&quiet, nullptr);
  // A pipe or device would hold the run on its first read: only a regular file is read,
  // the one opened here.
  const auto file = util::open_regular_file(options->path);
  if (!file) return failure(std::string(kCannotOpen));
  std::unique_ptr<poppler::document, DocumentDeleter> doc(
      poppler::document::load_from_file(fmt::format("/proc/self/fd/{}", file->get())));
  if (!doc) return failure(std::string(kCannotOpen));
  if (doc->is_locked()) return failure(std::string(kLocked));

  auto temp = util::private_temp_folder();
  if (!temp) return failure(fmt::format(fmt::runtime(kCannotWrite), temp.error()));
  // Folders of runs that were cancelled or died with the core are nobody's any more.
  util::remove_abandoned_conversions(*temp, util::kPdfConversionPrefix);
  std::string folder = (*temp / (std::string(util::kPdfConversionPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(folder.data())) return failure(fmt::format(fmt::runtime(kCannotWrite), util::os_error_text(errno)));
  // A refused conversion leaves no folder behind.
  const auto refuse = [&](std::string error) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return failure(std::move(error));
  };
  auto mark = util::ConversionMark::take(folder);
  if (!mark) return refuse(fmt::format(fmt::runtime(kCannotWrite), util::os_error_text(mark.error())));
  const fs::path picture_folder = fs::path(folder) / "pictures";
  if (std::error_code ec; !fs::create_directory(picture_folder, ec))
    return refuse(fmt::format(fmt::runtime(kCannotWrite), util::os_error_text(ec.value())));

  const int total = doc->pages();
  std::vector<Page> pages;
  PictureStore pictures(picture_folder);
  pages.reserve(static_cast<std::size_t>(std::max(total, 0)));
  for (int i = 0; i < total; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    Page p;
    if (page) {
      const poppler::rectf rect = page->page_rect();
      p.width = rect.width();
      p.height = rect.height();
      p.lines = page_lines(take_pictures(*page, page_words(*page), p, pictures));
    }
    pages.push_back(std::move(p));
    progress(kPhaseReading, i + 1, total);
  }

  Layout layout = lay_out(pages, options->mode, options->repair);
  // Pictures alone are a scanned book: its text needs OCR first.
  const bool has_text = std::ranges::any_of(layout.chapters, [](const Chapter& c) {
    return std::ranges::any_of(c.blocks, [](const Block& b) { return b.picture < 0 && !b.text.empty(); });
  });
  if (!has_text) return refuse(std::string(kNoText));
  HyphenReport hyphens;
  std::optional<std::string> hyphen_model_id;
  if (options->repair) {
    ModelAsk model;
    // A blank choice is no choice, as on the page.
    if (options->model && !trim(*options->model).empty()) {
      hyphen_model_id = trim(*options->model);
      model = hyphen_model(*hyphen_model_id);
    }
    hyphens = mend_hyphens(layout, model.ask, model.note);
    if (hyphens.note) log::write("convert-pdf: {}", *hyphens.note);
  }

  std::string title = trim(utf8(doc->info_key("Title")));
  if (title.empty() || placeholder_title(title)) {
    // A file name is bytes; the book's title is text, and the package must stay UTF-8.
    // A book without a title of its own is named after its file, as the reader named it:
    // its first heading is often a chapter's or a running title's.
    title = util::utf8_lossy(fs::path(options->path).stem().string());
  }

  // Named after the PDF: the page shows this name and offers it for the translation. The
  // reply is UTF-8, so the name it gives must be one, or the core is sent to a file that
  // does not exist.
  std::string stem = util::utf8_lossy(fs::path(options->path).stem().string());
  if (stem.find_first_not_of(" .") == std::string::npos) stem = "book";
  // The folder's book is source.epub, which Proof & Fix corrects in place; the name
  // after the PDF is a link to it, so that a translation of that name reads the
  // corrected text.
  const fs::path book = fs::path(folder) / util::kConvertedBook;
  if (auto written = write_epub(layout, pictures, title, book); !written)
    return refuse(fmt::format(fmt::runtime(kCannotWrite), written.error()));
  fs::path epub = fs::path(folder) / (stem + ".epub");
  if (epub != book) {
    std::error_code linked;
    fs::create_symlink(util::kConvertedBook, epub, linked);
    if (linked) return refuse(fmt::format(fmt::runtime(kCannotWrite), linked.message()));
  }
  // The book holds its pictures now; the folder keeps the book alone.
  std::error_code ec;
  fs::remove_all(picture_folder, ec);
  mark->finish();
  progress(kPhaseWriting, total, total);

  const Counts& n = layout.counts;
  return json{{"ok", true},
              {"error", nullptr},
              {"epub_path", epub.string()},
              {"preview_root", folder},
              {"title", title},
              {"pages", total},
              {"chapters", layout.chapters.size()},
              {"hyphens_repaired", n.hyphens_repaired},
              {"hyphens_kept", hyphens.kept},
              {"hyphen_model", hyphen_model_id ? json(*hyphen_model_id) : json(nullptr)},
              {"hyphens_sent_to_model", hyphens.asked},
              {"hyphens_decided_by_model", hyphens.by_model},
              {"hyphen_note", hyphens.note ? json(*hyphens.note) : json(nullptr)},
              {"references_carried", n.references_carried},
              {"apparatus_carried", 0},
              {"folios_dropped", n.folios_dropped},
              {"running_heads_dropped", n.running_heads_dropped},
              {"publisher_marks_dropped", n.publisher_marks_dropped},
              {"sections_written", n.sections_written},
              {"pictures", n.pictures_placed}};
}

}  // namespace engine::pdf
