#include "engine/pdf/convert.hpp"

#include <stdlib.h>

#include <cld2/public/compact_lang_det.h>
#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/zip.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/oneshot/progress.hpp"
#include "engine/pdf/blanks.hpp"
#include "engine/pdf/hyphens.hpp"
#include "engine/pdf/layout.hpp"
#include "engine/pdf/pictures.hpp"

namespace engine::pdf {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

json failure(std::string error) {
  return json{{"ok", false}, {"error", std::move(error)}};
}

std::string utf8(const poppler::ustring& s) {
  const poppler::byte_array bytes = s.to_utf8();
  std::string out(bytes.begin(), bytes.end());
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

struct Word {
  std::string text;
  Box box;
  std::optional<double> size;
  bool space_after = false;
};

std::vector<Word> page_words(const poppler::page& page) {
  std::vector<Word> words;
  for (const poppler::text_box& word : page.text_list(poppler::page::text_list_include_font)) {
    std::string text = utf8(word.text());
    if (text.empty()) continue;
    const poppler::rectf r = word.bbox();
    words.push_back(Word{std::move(text), Box{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()},
                         word.has_font_info() ? std::optional<double>(word.get_font_size()) : std::optional<double>(),
                         word.has_space_after()});
  }
  return words;
}

// Words to lines: a word that drops below the line, or goes back to its left, starts
// the next line.
std::vector<Line> page_lines(const std::vector<Word>& words) {
  std::vector<Line> lines;
  std::size_t longest = 0;
  bool space_after = false;
  for (const Word& word : words) {
    const Box& box = word.box;
    const bool same_line = !lines.empty() && std::abs(box.top - lines.back().top) < 0.5 * box.height() &&
                           box.left >= lines.back().right - 1;
    if (!same_line) {
      lines.push_back(Line{{}, 0, box.top, box.bottom, box.left, box.right});
      longest = 0;
    } else if (space_after) {
      lines.back().text.push_back(' ');
    }
    Line& line = lines.back();
    line.text += word.text;
    line.bottom = std::max(line.bottom, box.bottom);
    line.right = std::max(line.right, box.right);
    if (word.text.size() > longest && word.size) {
      longest = word.text.size();
      line.size = *word.size;
    }
    space_after = word.space_after;
  }
  return lines;
}

// The page's pictures rendered into `pictures`, and its words without those that are
// part of a picture (a chart's labels, a caption set inside a drawing).
std::vector<Word> take_pictures(const poppler::page& page, std::vector<Word> words, Page& into,
                                std::vector<PictureFile>& pictures, const fs::path& folder) {
  std::vector<Box> boxes;
  for (const Word& w : words) boxes.push_back(w.box);
  const std::vector<Box> regions = find_picture_regions(ink_grid(page), boxes);
  for (const Box& region : regions) {
    auto file = render_picture(page, region, (folder / "picture.tmp").string());
    if (!file) continue;
    std::erase_if(words, [&](const Word& w) {
      const double x = (w.box.left + w.box.right) / 2, y = (w.box.top + w.box.bottom) / 2;
      return x > region.left && x < region.right && y > region.top && y < region.bottom;
    });
    into.pictures.push_back(
        PagePicture{region.top, region.bottom, region.left, region.right, static_cast<int>(pictures.size())});
    pictures.push_back(std::move(*file));
  }
  return words;
}

std::string trim(std::string_view s) { return pdf::trim(s, " \t\r\n"); }

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters are not allowed in XML.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') out.push_back(' ');
        else out.push_back(c);
    }
  }
  return out;
}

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

std::string new_uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

constexpr std::string_view kContainer =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>
)";

// The file names of the pictures the book shows, numbered in reading order.
std::map<int, std::string> picture_names(const Layout& layout, const std::vector<PictureFile>& pictures) {
  std::map<int, std::string> names;
  for (const Chapter& c : layout.chapters)
    for (const Block& b : c.blocks)
      if (b.picture >= 0 && !names.contains(b.picture))
        names[b.picture] = fmt::format("picture{:04}.{}", names.size() + 1,
                                       pictures.at(static_cast<std::size_t>(b.picture)).extension);
  return names;
}

std::string chapter_xhtml(const Chapter& chapter, const std::string& title, const std::string& lang,
                          const std::map<int, std::string>& picture_files) {
  std::string body;
  for (const Block& b : chapter.blocks) {
    if (b.picture >= 0)
      body += fmt::format("<figure class=\"picture\"><img src=\"../images/{}\" alt=\"\"/></figure>\n",
                          picture_files.at(b.picture));
    else if (b.level > 0) body += fmt::format("<h{0}>{1}</h{0}>\n", b.level, escape(b.text));
    else body += fmt::format("<p>{}</p>\n", escape(b.text));
  }
  const std::string section = chapter.references ? R"(<section epub:type="bibliography">)" : "<section>";
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"{0}\" "
      "lang=\"{0}\">\n<head><title>{1}</title></head>\n<body>\n{2}\n{3}</section>\n</body>\n</html>\n",
      lang, escape(title), section, body);
}

std::expected<void, std::string> write_epub(const Layout& layout, const std::vector<PictureFile>& pictures,
                                            const std::string& title, const fs::path& path) {
  const std::string lang = detect_language(layout);
  const std::map<int, std::string> picture_files = picture_names(layout, pictures);
  auto zip = util::ZipWriter::create(path);
  if (!zip) return std::unexpected(zip.error());
  // The mimetype entry comes first and stored, as readers find the kind of file by it.
  if (auto added = zip->add("mimetype", "application/epub+zip", true); !added) return added;
  std::string manifest, spine, nav;
  for (std::size_t i = 0; i < layout.chapters.size(); ++i) {
    const Chapter& c = layout.chapters[i];
    const std::string id = fmt::format("ch{:03}", i + 1);
    const std::string label = c.title.empty() ? (i == 0 ? title : fmt::format("{} {}", title, i + 1)) : c.title;
    if (auto added = zip->add("OEBPS/text/" + id + ".xhtml", chapter_xhtml(c, label, lang, picture_files)); !added)
      return added;
    manifest += fmt::format(R"(<item id="{0}" href="text/{0}.xhtml" media-type="application/xhtml+xml"/>)", id) + "\n";
    spine += fmt::format(R"(<itemref idref="{}"/>)", id) + "\n";
    nav += fmt::format(R"(<li><a href="text/{}.xhtml">{}</a></li>)", id, escape(label)) + "\n";
  }
  int n = 0;
  for (const auto& [id, name] : picture_files) {
    const PictureFile& file = pictures.at(static_cast<std::size_t>(id));
    // Pictures are compressed already.
    if (auto added = zip->add("OEBPS/images/" + name, file.bytes, true); !added) return added;
    manifest += fmt::format(R"(<item id="pic{:04}" href="images/{}" media-type="{}"/>)", ++n, name, file.media_type) +
                "\n";
  }
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char modified[32];
  std::strftime(modified, sizeof modified, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string opf = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"bookid\">\n"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "<dc:identifier id=\"bookid\">urn:uuid:{}</dc:identifier>\n<dc:title>{}</dc:title>\n"
      "<dc:language>{}</dc:language>\n<meta property=\"dcterms:modified\">{}</meta>\n</metadata>\n"
      "<manifest>\n<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
      "{}</manifest>\n<spine>\n{}</spine>\n</package>\n",
      new_uuid(), escape(title), lang, modified, manifest, spine);
  const std::string nav_doc = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"{0}\" "
      "lang=\"{0}\">\n<head><title>{1}</title></head>\n<body>\n<nav epub:type=\"toc\" id=\"toc\"><h1>{1}</h1>\n"
      "<ol>\n{2}</ol></nav>\n</body>\n</html>\n",
      lang, escape(title), nav);
  for (auto [name, bytes] : {std::pair{"META-INF/container.xml", std::string(kContainer)},
                              std::pair{"OEBPS/content.opf", opf}, std::pair{"OEBPS/nav.xhtml", nav_doc}}) {
    if (auto added = zip->add(name, std::move(bytes)); !added) return added;
  }
  return zip->close();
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

struct DocumentDeleter {
  void operator()(poppler::document* d) const { delete d; }
};

void quiet(const std::string&, void*) {}

}  // namespace

json run(const std::vector<std::string>& args) {
  auto options = parse(args);
  if (!options) return failure(options.error());
  poppler::set_debug_error_function(&quiet, nullptr);
  std::unique_ptr<poppler::document, DocumentDeleter> doc(poppler::document::load_from_file(options->path));
  if (!doc) return failure(std::string(kCannotOpen));
  if (doc->is_locked()) return failure(std::string(kLocked));

  auto temp = util::private_temp_folder();
  if (!temp) return failure(fmt::format(fmt::runtime(kCannotWrite), temp.error()));
  std::string folder = (*temp / "tarno-pdf-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return failure(fmt::format(fmt::runtime(kCannotWrite), util::os_error_text(errno)));
  // A refused conversion leaves no folder behind.
  const auto refuse = [&](std::string error) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return failure(std::move(error));
  };

  const int total = doc->pages();
  std::vector<Page> pages;
  std::vector<PictureFile> pictures;
  pages.reserve(static_cast<std::size_t>(std::max(total, 0)));
  for (int i = 0; i < total; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    Page p;
    if (page) {
      const poppler::rectf rect = page->page_rect();
      p.width = rect.width();
      p.height = rect.height();
      p.lines = page_lines(take_pictures(*page, page_words(*page), p, pictures, folder));
    }
    pages.push_back(std::move(p));
    oneshot::emit_progress(kPhaseReading, i + 1, total);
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

  std::string title = utf8(doc->info_key("Title"));
  if (title.find_first_not_of(" \t") == std::string::npos) {
    title = fs::path(options->path).stem().string();
    for (const Chapter& c : layout.chapters)
      if (!c.title.empty()) {
        title = c.title;
        break;
      }
  }

  // Named after the PDF: the page shows this name and offers it for the translation.
  std::string stem = fs::path(options->path).stem().string();
  if (stem.find_first_not_of(" .") == std::string::npos) stem = "book";
  const fs::path epub = fs::path(folder) / (stem + ".epub");
  if (auto written = write_epub(layout, pictures, title, epub); !written)
    return refuse(fmt::format(fmt::runtime(kCannotWrite), written.error()));
  oneshot::emit_progress(kPhaseWriting, total, total);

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
