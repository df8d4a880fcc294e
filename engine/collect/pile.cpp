/*
 * Keeps a list of articles on disk, each a small EPUB in its own folder, and binds chosen ones
 * into a single book. run parses the words, opens the locked Pile and hands both to one act
 * function, which changes the JSON state in memory, saves it and answers with the whole pile. Text
 * and pasted markup become EPUBs through make_article, while an imported EPUB is copied as it is.
 * Problems travel as a thrown Failed, which run turns into a failure answer. State on disk must be
 * read and written while the lock is held.
 */
#include "engine/collect/pile.hpp"

#include <sys/file.h>
#include <sodium.h>

#include <cld2/public/compact_lang_det.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "common/atomic_write.hpp"
#include "common/contract/folder_names.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/paths.hpp"
#include "common/state_db_path.hpp"
#include "common/uuid.hpp"
#include "engine/collect/article_tools.hpp"
#include "engine/collect/clean_html.hpp"
#include "engine/collect/web_fetch.hpp"
#include "engine/epub/book.hpp"
#include "engine/epub/timestamp.hpp"
#include "engine/epub/writer.hpp"
#include "engine/log/engine_log.hpp"

namespace engine::collect {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::string_view kPileFile = "pile.json";
constexpr std::string_view kLockFile = "pile.lock";
constexpr std::string_view kCoverStem = "cover";
// Limits in bytes: 8 MiB for a text or markup file, 10 MiB for a single picture or cover.
// read_limited shifts them back by 20 to name the limit in its message.
constexpr std::size_t kMaxTextFile = 8u << 20;
constexpr std::size_t kMaxPicture = 10u << 20;

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

struct Failed {
  std::string error;
};

// Leaves the current action from any depth; run catches it. Throwing rather than returning lets
// the cleanup blocks in make_article and act_bind remove a half-made folder on the way out.
[[noreturn]] void refuse(std::string error) { throw Failed{std::move(error)}; }

std::string os_text(const std::error_code& ec) { return util::os_error_text(ec.value()); }

struct Options {
  std::vector<std::string> positional;
  std::string title, language, author, source_url;
  bool pictures = true;
};

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

// Starts at index 2 because args[1] is the action. Options and positional words may be mixed, and
// a repeated option keeps its last value.
Options parse(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the word after the option and moves i past it, so the loop does not read it again as a
    // positional. It is taken whatever it looks like, even with leading dashes; an option that
    // ends the line is refused.
    const auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) refuse(fmt::format(fmt::runtime(kUnknownOption), util::debug_quoted(a)));
      return args[++i];
    };
    if (a == "--title") o.title = value();
    else if (a == "--language") o.language = value();
    else if (a == "--author") o.author = value();
    else if (a == "--source-url") o.source_url = value();
    else if (a == "--no-pictures") o.pictures = false;
    else if (a.starts_with("--")) refuse(fmt::format(fmt::runtime(kUnknownOption), util::debug_quoted(a)));
    else o.positional.push_back(a);
  }
  return o;
}

// The first twelve digits of a UUID without its dashes: "3f2a9c10-7b4e-..." gives "3f2a9c107b4e".
// The id doubles as the name of the article's folder.
std::string new_id() {
  std::string id;
  for (const char c : util::random_uuid())
    if (c != '-') id += c;
  return id.substr(0, 12);
}

// Ids become path parts in Pile::root, so nothing but twelve lower-case hex digits is accepted: no
// slash, no dot, no empty text.
bool valid_id(std::string_view id) {
  return id.size() == 12 && std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Looks at no more than the first 50,000 bytes. An unknown or unreliable guess gives an empty
// string, which the pile stores as it is and which becomes "und" where a book needs a language.
std::string detect_language(std::string_view text) {
  const std::string sample(text.substr(0, 50'000));
  bool reliable = false;
  const CLD2::Language lang = CLD2::DetectLanguage(sample.data(), static_cast<int>(sample.size()), true, &reliable);
  if (lang == CLD2::UNKNOWN_LANGUAGE || !reliable) return "";
  return CLD2::LanguageCode(lang);
}

// The kind of picture by its first bytes; SVG is not taken (it can carry scripts).
struct PictureKind {
  std::string_view extension, media_type;
};
std::optional<PictureKind> picture_kind(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return PictureKind{"png", "image/png"};
  if (bytes.starts_with("\xFF\xD8\xFF")) return PictureKind{"jpg", "image/jpeg"};
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return PictureKind{"gif", "image/gif"};
  // A RIFF file has its four-byte length between the two words, so "WEBP" is looked for at offset
  // 8. The size test comes first because substr throws when the offset lies past the end.
  if (bytes.size() > 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return PictureKind{"webp", "image/webp"};
  if (bytes.size() > 12 && bytes.substr(4, 8) == "ftypavif") return PictureKind{"avif", "image/avif"};
  return std::nullopt;
}

// Takes base64 data URLs alone; one with plain or percent-encoded content gives none. The media
// type it declares is ignored, since picture_kind judges the decoded bytes.
std::optional<std::string> decode_data_url(std::string_view url) {
  const auto comma = url.find(',');
  if (comma == std::string_view::npos || lower(std::string(url.substr(0, comma))).find(";base64") == std::string::npos)
    return std::nullopt;
  const std::string_view text = url.substr(comma + 1);
  if (sodium_init() < 0) return std::nullopt;
  // Room for the largest possible result: 8 characters decode to at most 6 bytes and get 9 here.
  // The real length is set by the resize below.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // Spaces and line breaks inside the data are skipped. With a null end pointer the call fails
  // unless the whole text was decoded, so trailing rubbish gives none rather than a cut picture.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        " \t\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  if (auto written = util::write_file_atomic(path, bytes); !written)
    refuse(fmt::format(fmt::runtime(kCannotWrite), util::os_error_text(written.error())));
}

// The size is asked for before reading, so an oversized file is refused without being loaded into
// memory. A failure at either step ends the action.
std::string read_limited(const fs::path& path, std::size_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) refuse(fmt::format(fmt::runtime(kNeedsFile), util::debug_quoted(path.string())) + ": " + os_text(ec));
  if (size > limit) refuse(fmt::format(fmt::runtime(kTooLarge), util::debug_quoted(path.string()), limit >> 20));
  auto text = util::read_whole_file(path);
  if (!text) refuse(util::os_error_text(text.error()));
  return std::move(*text);
}

// The pile's folder, locked for this run.
class Pile {
 public:
  // The order matters: the folder must exist before the lock file can be made in it, and the state
  // is read only once the lock is held. Reading earlier could pick up a list that another run is
  // about to replace, and the next save would undo that run's change.
  Pile() {
    const auto db = util::state_db_path();
    const auto data = db ? util::data_folder(*db) : std::nullopt;
    if (!data) refuse(fmt::format(fmt::runtime(kCannotWrite), db ? std::string("no data folder") : db.error()));
    data_ = *data;
    clippings_ = data_ / contract::data_files::kClippings;
    if (auto ec = util::ensure_private_folder(clippings_)) refuse(fmt::format(fmt::runtime(kCannotWrite), os_text(ec)));
    // Waits for as long as another run holds the lock. The lock belongs to this open descriptor,
    // so lock_ has to live as long as the Pile does. O_NOFOLLOW makes the open fail if the name is
    // a symbolic link.
    lock_ = util::UniqueFd(::open((clippings_ / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_ || ::flock(lock_.get(), LOCK_EX) != 0)
      refuse(fmt::format(fmt::runtime(kCannotWrite), util::os_error_text(errno)));
    if (auto text = util::read_whole_file(clippings_ / kPileFile)) {
      // Parsing is told not to throw; broken JSON gives a value that is not an object. In that
      // case, and when there is no file or no "articles" array, state_ stays null and the pile
      // starts empty.
      const auto parsed = json::parse(*text, nullptr, false);
      if (parsed.is_object() && parsed.contains("articles") && parsed["articles"].is_array()) state_ = parsed;
    }
    if (!state_.is_object()) state_ = json{{"articles", json::array()}};
  }

  const fs::path& data() const { return data_; }
  const fs::path& clippings() const { return clippings_; }
  json& articles() { return state_["articles"]; }
  fs::path root(std::string_view id) const { return clippings_ / id; }

  // Finds an article or refuses, so callers need no check of their own, and any id that comes back
  // from here has the valid form. The reference points into the array: adding articles or
  // assigning a new array makes it stale.
  json& article(std::string_view id) {
    for (json& a : articles())
      if (valid_id(id) && a.value("id", "") == id) return a;
    refuse(fmt::format(fmt::runtime(kNoSuchArticle), util::debug_quoted(id)));
  }

  std::optional<fs::path> cover() const {
    // These are the extensions act_cover can write. The cover is known by its file alone, not by
    // an entry in the state; were several present, the first in this order would win.
    for (const char* ext : {"jpg", "png", "webp"}) {
      const fs::path p = clippings_ / fmt::format("{}.{}", kCoverStem, ext);
      if (fs::is_regular_file(p)) return p;
    }
    return std::nullopt;
  }

  // Changes made through articles() or article() are lost unless this runs. The whole parsed
  // object is written back, so top-level keys other than "articles" are kept.
  void save() { write_bytes(clippings_ / kPileFile, state_.dump(2)); }

  // The common answer: the action's own keys first, then the full list and the cover as they now
  // stand. "pile" and "cover" are set last, so an action cannot replace them through extra.
  json reply(json extra = json::object()) {
    json out{{"ok", true}, {"error", nullptr}};
    for (auto& [key, value] : extra.items()) out[key] = value;
    out["pile"] = articles();
    const auto c = cover();
    out["cover"] = c ? json(c->string()) : json(nullptr);
    return out;
  }

 private:
  fs::path data_, clippings_;
  util::UniqueFd lock_;
  json state_;
};

struct Measure {
  std::string title, language;
  std::size_t words = 0, chars = 0, chapters = 0;
  json dropped = json::array();
};

// An article made here is one text the user chose: none of its chapters is front matter,
// whatever its title says. An imported EPUB leaves its covers and title pages out.
bool left_out(const epub::Chapter& c, bool whole) {
  // A chapter without words goes even from a made article; for an import, the reader's own
  // default_skip decides.
  return whole ? c.words == 0 : c.default_skip;
}

// Counts what a bind would take from the EPUB, using the same left_out test as act_bind. For an
// import, the chapters passed over are listed by label, or by path when they have none, so the
// user can see what was dropped.
Measure measure(const fs::path& epub, bool whole) {
  auto zip = util::ZipReader::open(epub);
  if (!zip) refuse(fmt::format(fmt::runtime(kNotAnEpub), zip.error()));
  auto book = epub::read_book(*zip);
  if (!book) refuse(fmt::format(fmt::runtime(kNotAnEpub), book.error()));
  Measure m;
  m.title = book->package.title;
  m.language = book->package.language;
  for (const epub::Chapter& c : book->chapters) {
    if (left_out(c, whole)) {
      if (!whole) m.dropped.push_back(c.label.empty() ? c.path : c.label);
      continue;
    }
    ++m.chapters;
    m.words += c.words;
    m.chars += c.chars;
  }
  return m;
}

// Title and language in the measure are deliberately not touched here: a refresh must not undo a
// title given by rename.
void set_measure(json& article, const Measure& m) {
  article["words"] = m.words;
  article["chars"] = m.chars;
  article["chapters"] = m.chapters;
  article["dropped"] = m.dropped;
}

// The entry as it is stored in the pile. Counts begin at zero and are filled by set_measure, while
// an empty "bound_at" stands for an article that has not yet been bound.
json new_article(const std::string& id, const fs::path& root, std::string title, std::string origin,
                 std::string source_url, std::string language, json warnings) {
  return json{{"id", id},          {"title", std::move(title)},   {"source_url", std::move(source_url)},
              {"origin", std::move(origin)},
              {"language", std::move(language)},
              {"words", 0},        {"chars", 0},                  {"chapters", 0},
              {"added_at", epub::utc_timestamp()},
              {"bound_at", ""},    {"keep_original", false},      {"dropped", json::array()},
              {"warnings", std::move(warnings)},
              {"root", root.string()}};
}

// A host that is this computer or a private network, named as such by the user for
// the article itself: pictures of that very host may be read.
bool same_private_host(std::string_view picture, std::string_view source) {
  // Without a source address no host can match, so pictures keep the limits of kPictureLimits. The
  // comparison looks at the host alone; scheme and port play no part.
  if (source.empty()) return false;
  const auto s = parse_address(source), p = parse_address(picture);
  return s && p && s->host == p->host;
}

struct Pictures {
  struct File {
    std::string name, media_type;
    fs::path path;
  };
  std::vector<File> files;
  std::size_t missing = 0;
};

// Every picture of the clean chapter fetched or decoded into `folder`; a picture that
// cannot be had becomes a marker with its description.
Pictures take_pictures(xmlNode* body, const fs::path& folder, const Options& o) {
  Pictures out;
  for (xmlNode* img : epub::elements_named(body, "img")) {
    const std::string src = epub::attribute(img, "src").value_or("");
    std::optional<std::string> bytes;
    // Embedded pictures are decoded even with --no-pictures, as they need no network. That option
    // stops fetching, and the pictures it leaves unfetched count as missing.
    if (lower(src.substr(0, 5)) == "data:") {
      bytes = decode_data_url(src);
    } else if (o.pictures) {
      FetchLimits limits = kPictureLimits;
      if (same_private_host(src, o.source_url)) limits.public_only = false;
      if (auto got = fetch(src, limits)) bytes = std::move(got->body);
      else log::write("pile: picture skipped: {}", got.error());
    }
    const auto kind = bytes ? picture_kind(*bytes) : std::nullopt;
    // The kind comes from the bytes, never from the address or a declared type. When bytes is
    // empty kind is empty too, so the test on the left keeps the size check from reading a missing
    // value.
    if (!kind || bytes->size() > kMaxPicture) {
      ++out.missing;
      const std::string alt = trimmed(epub::attribute(img, "alt").value_or(""));
      xmlNode* marker = xmlNewDocNode(img->doc, img->ns, reinterpret_cast<const xmlChar*>("span"), nullptr);
      xmlSetProp(marker, reinterpret_cast<const xmlChar*>("class"), reinterpret_cast<const xmlChar*>("missing-picture"));
      const std::string text = epub::xml_text(alt.empty() ? "[picture]" : "[picture: " + alt + "]");
      xmlNodeAddContent(marker, reinterpret_cast<const xmlChar*>(text.c_str()));
      // xmlReplaceNode unlinks the old node but leaves it to the caller, hence the free on the
      // next line. After that img must not be used, which is why the loop moves straight on.
      xmlReplaceNode(img, marker);
      xmlFreeNode(img);
      continue;
    }
    // Numbered by pictures kept, not by pictures seen: if the first of three is missing, the
    // others become picture0001 and picture0002.
    Pictures::File file{fmt::format("picture{:04}.{}", out.files.size() + 1, kind->extension),
                        std::string(kind->media_type), {}};
    file.path = folder / file.name;
    write_bytes(file.path, *bytes);
    // Points the chapter at the picture's place in the book instead of its old address. This must
    // happen before make_article passes the chapter to add_chapter.
    xmlSetProp(img, reinterpret_cast<const xmlChar*>("src"),
               reinterpret_cast<const xmlChar*>(epub::BookWriter::picture_href(file.name).c_str()));
    out.files.push_back(std::move(file));
  }
  return out;
}

// Plain text to markup: blank lines part the paragraphs, single line breaks stay inside them.
// "a\nb\n\nc" becomes one paragraph holding "a\nb" and a second holding "c". The three characters
// that could open markup are escaped, so text such as "<b>" shows as typed.
std::string paragraphs(std::string_view text) {
  std::string html, piece;
  const auto flush = [&] {
    if (!blank(piece)) {
      const std::string t = trimmed(piece);
      std::string escaped;
      for (char c : t) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else escaped += c;
      }
      html += "<p>" + escaped + "</p>\n";
    }
    piece.clear();
  };
  std::size_t start = 0;
  // Text ending in a line break brings start to exactly text.size(). That last round sees an empty
  // line, flushes, and leaves through the break.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (blank(line)) flush();
    else piece += std::string(line) + "\n";
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  flush();
  return html;
}

// One article of clean markup written as its own book in a new conversion folder.
json make_article(Pile& pile, std::string_view html, const Options& o, std::string origin, std::string fallback_title,
                  json& added) {
  auto parsed = parse_html(html);
  if (!parsed) refuse(parsed.error());
  xmlNode* source = body_of(parsed->get());
  if (!source || blank(visible_text(source))) refuse(std::string(kNoText));
  std::string title = trimmed(o.title);
  std::string heading = first_heading(source);
  // The title is sought in turn: the option, the first heading, the fallback (a file's stem, or
  // nothing for pasted markup), and last the opening of the text itself.
  if (title.empty()) title = heading;
  if (title.empty()) title = trimmed(fallback_title);
  if (title.empty()) {
    const std::string text = trimmed(visible_text(source));
    title = text.substr(0, std::min<std::size_t>(text.find_first_of("\n.!?"), 60));
  }
  const std::string language = blank(o.language) ? detect_language(visible_text(source)) : o.language;

  const std::string id = new_id();
  const fs::path root = pile.root(id);
  std::error_code ec;
  // create_directory also returns false when the folder is already there, so an id that happened
  // to repeat would be refused rather than written over. From here on the catch block owns the
  // cleanup.
  if (!fs::create_directory(root, ec)) refuse(fmt::format(fmt::runtime(kCannotWrite), os_text(ec)));
  try {
    epub::NewChapter chapter = epub::new_chapter(language.empty() ? "und" : language, title);
    // The title is written as a heading only if the text has none, else the chapter would open
    // with two. It goes in before copy_clean, which appends after it.
    if (heading.empty()) epub::add_element(chapter.body, "h1", title);
    copy_clean(source, chapter.body, o.source_url);
    const fs::path picture_folder = root / "pictures";
    fs::create_directory(picture_folder, ec);
    const Pictures pictures = take_pictures(chapter.body, picture_folder, o);
    auto book = epub::BookWriter::create(root / contract::book_files::kSource,
                                         {"urn:uuid:" + util::random_uuid(), title, language.empty() ? "und" : language});
    if (!book) refuse(fmt::format(fmt::runtime(kCannotWrite), book.error()));
    if (auto a = book->add_chapter("article", title, chapter.doc.get()); !a) refuse(a.error());
    for (const auto& f : pictures.files)
      if (auto a = book->add_picture(f.name, f.media_type, f.path); !a) refuse(a.error());
    if (auto closed = book->close(); !closed) refuse(fmt::format(fmt::runtime(kCannotWrite), closed.error()));
    fs::remove_all(picture_folder, ec);

    json warnings = json::array();
    if (pictures.missing > 0) warnings.push_back(fmt::format(fmt::runtime(kMissingPictures), pictures.missing));
    // Stores the language as found, possibly empty, although the book itself says "und". act_bind
    // relies on this: it passes over blank languages when it looks for one for the bound book.
    json article = new_article(id, root, title, std::move(origin), o.source_url, language, warnings);
    if (!blank(o.author)) article["author"] = o.author;
    // Measured by reading the finished EPUB back, so the numbers come from the same reader that
    // act_bind uses later and not from the incoming markup.
    set_measure(article, measure(root / contract::book_files::kSource, true));
    added = json{{"title", title},
                 {"words", article["words"]},
                 {"warnings", warnings},
                 {"missing_pictures", pictures.missing},
                 {"pictures", pictures.files.size()}};
    return article;
  } catch (...) {
    // Any failure, of whatever type, takes the article's folder with it. The caller adds the
    // article to the pile after this function returns, so no entry can point to a folder removed
    // here.
    fs::remove_all(root, ec);
    throw;
  }
}

json act_add(Pile& pile, const Options& o) {
  if (o.positional.empty()) refuse(fmt::format(fmt::runtime(kNeedsFile), "add"));
  const fs::path from = o.positional.front();
  auto file = util::open_regular_file(from);
  if (!file) refuse(fmt::format(fmt::runtime(kNotAnEpub), util::os_error_text(file.error())));
  // Measured before anything is created: a file that is not a readable EPUB is refused here and
  // leaves no folder behind.
  const Measure m = measure(from, false);
  const std::string id = new_id();
  const fs::path root = pile.root(id);
  std::error_code ec;
  if (!fs::create_directory(root, ec)) refuse(fmt::format(fmt::runtime(kCannotWrite), os_text(ec)));
  util::UniqueFd out(::open((root / contract::book_files::kSource).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out || !util::copy_whole_file(from, out.get())) {
    fs::remove_all(root, ec);
    refuse(fmt::format(fmt::runtime(kCannotWrite), util::os_error_text(errno)));
  }
  // A book without a title of its own is named after its file, "notes.epub" giving "notes".
  const std::string title = blank(m.title) ? util::utf8_lossy(from.stem().string()) : trimmed(m.title);
  json article = new_article(id, root, title, "epub", "", m.language, json::array());
  set_measure(article, m);
  pile.articles().push_back(article);
  pile.save();
  return pile.reply({{"added", {{"title", title}, {"words", m.words}, {"warnings", json::array()}}}});
}

json act_add_text(Pile& pile, const Options& o) {
  if (o.positional.empty()) refuse(fmt::format(fmt::runtime(kNeedsFile), "add-text"));
  const fs::path from = o.positional.front();
  const std::string ext = lower(from.extension().string());
  // The extension, in any letter case, decides how the text is read: .txt goes through paragraphs,
  // the other two through the Markdown renderer. Both results then pass the allowlist in
  // make_article.
  if (ext != ".md" && ext != ".markdown" && ext != ".txt") refuse(std::string(kNotAText));
  const std::string text = util::utf8_lossy(read_limited(from, kMaxTextFile));
  std::string html;
  if (ext == ".txt") {
    html = paragraphs(text);
  } else {
    auto rendered = render_markdown(text);
    if (!rendered) refuse(rendered.error());
    html = std::move(*rendered);
  }
  json added;
  json article = make_article(pile, html, o, "text", util::utf8_lossy(from.stem().string()), added);
  pile.articles().push_back(article);
  pile.save();
  return pile.reply({{"added", added}});
}

json act_compose(Pile& pile, const Options& o) {
  if (o.positional.empty()) refuse(fmt::format(fmt::runtime(kNeedsFile), "compose"));
  const std::string html = read_limited(o.positional.front(), kMaxTextFile);
  json added;
  json article = make_article(pile, html, o, "paste", "", added);
  pile.articles().push_back(article);
  pile.save();
  return pile.reply({{"added", added}});
}

json act_render(const Options& o) {
  if (o.positional.empty()) refuse(fmt::format(fmt::runtime(kNeedsFile), "render"));
  auto html = render_markdown(util::utf8_lossy(read_limited(o.positional.front(), kMaxTextFile)));
  if (!html) refuse(html.error());
  return json{{"ok", true}, {"error", nullptr}, {"html", *html}};
}

json act_rename(Pile& pile, const Options& o) {
  if (o.positional.empty()) refuse(fmt::format(fmt::runtime(kNoSuchArticle), "\"\""));
  json& a = pile.article(o.positional.front());
  if (blank(o.title)) refuse(std::string(kNeedsTitle));
  // Changes the pile's entry and not the article's own EPUB. act_bind takes titles from the entry,
  // so the new one shows up in the next bound book.
  a["title"] = trimmed(o.title);
  pile.save();
  return pile.reply();
}

json act_order(Pile& pile, const Options& o) {
  std::vector<std::string> now;
  for (const json& a : pile.articles()) now.push_back(a.value("id", ""));
  std::vector<std::string> wanted = o.positional, sorted_now = now;
  std::ranges::sort(wanted);
  std::ranges::sort(sorted_now);
  // The ids given must be the pile's ids exactly, each as often as it occurs there. For a pile of
  // a, b, c the order "c a b" is accepted, while "c a" and "c a a" are refused.
  if (wanted != sorted_now) refuse(std::string(kOrderMismatch));
  json reordered = json::array();
  // Copies into a new array first. article() searches the current one, so that has to stay whole
  // until the loop is done.
  for (const std::string& id : o.positional) reordered.push_back(pile.article(id));
  pile.articles() = reordered;
  pile.save();
  return pile.reply();
}

json act_keep(Pile& pile, const Options& o) {
  if (o.positional.empty() || (o.positional.front() != "on" && o.positional.front() != "off"))
    refuse(fmt::format(fmt::runtime(kKeepWord), util::debug_quoted(o.positional.empty() ? "" : o.positional.front())));
  // An unknown id refuses in mid-loop, but by then just the copy in memory has changed. Saving
  // after the loop means the file gets all of the marks or none.
  for (std::size_t i = 1; i < o.positional.size(); ++i) pile.article(o.positional[i])["keep_original"] = o.positional.front() == "on";
  pile.save();
  return pile.reply();
}

json act_remove(Pile& pile, const Options& o) {
  for (const std::string& id : o.positional) pile.article(id);  // all known before anything goes
  std::error_code ec;
  for (const std::string& id : o.positional) fs::remove_all(pile.root(id), ec);
  json kept = json::array();
  for (const json& a : pile.articles())
    if (std::ranges::find(o.positional, a.value("id", "")) == o.positional.end()) kept.push_back(a);
  pile.articles() = kept;
  pile.save();
  return pile.reply();
}

json act_refresh(Pile& pile, const Options& o) {
  if (o.positional.empty()) refuse(fmt::format(fmt::runtime(kNoSuchArticle), "\"\""));
  json& a = pile.article(o.positional.front());
  // Counts again from the EPUB as it is on disk now. The origin decides how: a made article counts
  // every chapter with words, an import leaves out its front matter as it did when added.
  set_measure(a, measure(pile.root(o.positional.front()) / contract::book_files::kSource, a.value("origin", "") != "epub"));
  pile.save();
  return pile.reply();
}

json act_cover(Pile& pile, const Options& o) {
  if (o.positional.empty()) refuse(fmt::format(fmt::runtime(kNeedsFile), "cover"));
  const std::string bytes = read_limited(o.positional.front(), kMaxPicture);
  const auto kind = picture_kind(bytes);
  if (!kind || kind->extension == "gif" || kind->extension == "avif") refuse(std::string(kNotAPicture));
  std::error_code ec;
  // The old cover may have another extension, so writing the new file would not replace it. A
  // cover.jpg left beside a new cover.png would still be the one Pile::cover finds.
  if (const auto old = pile.cover()) fs::remove(*old, ec);
  write_bytes(pile.clippings() / fmt::format("{}.{}", kCoverStem, kind->extension), bytes);
  return pile.reply();
}

json act_uncover(Pile& pile) {
  std::error_code ec;
  if (const auto old = pile.cover()) fs::remove(*old, ec);
  return pile.reply();
}

json act_bind(Pile& pile, const Options& o) {
  if (o.positional.empty()) refuse(std::string(kNothingToBind));
  std::vector<json*> chosen;
  // Pointers into the pile's array, good as long as no article is added, removed or moved before
  // the last use below. Looking up every id first also means an unknown one refuses before any
  // folder is made.
  for (const std::string& id : o.positional) chosen.push_back(&pile.article(id));
  const std::string title = blank(o.title) ? std::string(kDefaultBookTitle) : o.title;
  std::string language = o.language;
  if (blank(language))
    for (const json* a : chosen)
      if (!blank(a->value("language", ""))) {
        language = a->value("language", "");
        break;
      }
  if (blank(language)) language = "und";

  const fs::path bound = pile.data() / contract::data_files::kBound;
  if (auto ec = util::ensure_private_folder(bound)) refuse(fmt::format(fmt::runtime(kCannotWrite), os_text(ec)));
  std::string stamp = epub::utc_timestamp();
  // Colons and dashes go, so 2025-03-04T05:06:07Z would become 20250304T050607Z. The six random
  // digits added below keep apart two books bound within the same second.
  std::erase_if(stamp, [](char c) { return c == ':' || c == '-'; });
  const fs::path folder = bound / fmt::format("{}-{}", stamp, new_id().substr(0, 6));
  std::error_code ec;
  if (!fs::create_directory(folder, ec)) refuse(fmt::format(fmt::runtime(kCannotWrite), os_text(ec)));
  const fs::path pictures = folder / "pictures";
  fs::create_directory(pictures, ec);
  try {
    const fs::path epub_path = folder / contract::book_files::kSource;
    auto book = epub::BookWriter::create(epub_path, {"urn:uuid:" + util::random_uuid(), title, language});
    if (!book) refuse(fmt::format(fmt::runtime(kCannotWrite), book.error()));
    std::size_t chapters = 0, picture_count = 0;
    for (std::size_t position = 1; position <= chosen.size(); ++position) {
      json& article = *chosen[position - 1];
      const std::string id = article.value("id", "");
      const bool keep = article.value("keep_original", false);
      const bool whole = article.value("origin", "") != "epub";
      auto zip = util::ZipReader::open(pile.root(id) / contract::book_files::kSource);
      if (!zip) refuse(fmt::format(fmt::runtime(kNotAnEpub), zip.error()));
      auto source = epub::read_book(*zip);
      if (!source) refuse(fmt::format(fmt::runtime(kNotAnEpub), source.error()));
      std::vector<const epub::Chapter*> kept;
      for (const epub::Chapter& c : source->chapters)
        if (!left_out(c, whole)) kept.push_back(&c);
      const std::string article_title = article.value("title", "");
      // Begins empty for each article, because two EPUBs may use the same inner path for different
      // pictures.
      std::map<std::string, std::string> carried;  // archive path → href in the bound book
      for (std::size_t n = 0; n < kept.size(); ++n) {
        const epub::Chapter& c = *kept[n];
        auto text = zip->read(c.path);
        if (!text) continue;
        auto doc = epub::parse_xhtml(*text);
        if (!doc) continue;
        // Called by copy_clean for the pictures of this chapter. It resolves the source against
        // the chapter's path, copies the picture into the new book once and returns its new
        // address; a source that cannot be resolved, read or recognised gives none, which drops
        // the picture.
        const PictureMap map = [&](const std::string& src) -> std::optional<std::string> {
          const auto path = epub::resolve_href(c.path, src);
          if (!path) return std::nullopt;
          if (auto found = carried.find(*path); found != carried.end()) return found->second;
          auto bytes = zip->read(*path, kMaxPicture);
          const auto kind = bytes ? picture_kind(*bytes) : std::nullopt;
          if (!kind) return std::nullopt;
          // Article 2's first picture is "c002_0001.jpg" if no picture came before it; the last
          // number runs on through the whole book. The first letter is "a" for an article marked
          // keep_original and "c" otherwise, as in the chapter ids below.
          const std::string name = fmt::format("{}{:03}_{:04}.{}", keep ? 'a' : 'c', position, ++picture_count, kind->extension);
          write_bytes(pictures / name, *bytes);
          if (auto a = book->add_picture(name, kind->media_type, pictures / name); !a) refuse(a.error());
          return carried[*path] = epub::BookWriter::picture_href(name);
        };
        // A lone chapter takes the article's title, which is how a rename reaches the book.
        // Otherwise the chapter's own label is used, and blank ones are numbered: labels "",
        // "Intro", "" in "Essay" give "Essay", "Intro", "Essay 3".
        const std::string label =
            kept.size() == 1 || blank(c.label) ? (n == 0 ? article_title : fmt::format("{} {}", article_title, n + 1))
                                               : c.label;
        epub::NewChapter chapter = epub::new_chapter(blank(article.value("language", "")) ? language : article.value("language", ""), label);
        // The markup is cleaned again here, which matters for imports, as their EPUB was copied
        // unchanged. With an empty base, relative links are dropped; they pointed into the
        // article's own archive.
        copy_clean(body_of(doc->get()), chapter.body, "", &map);
        const std::string chapter_id = fmt::format("{}{:03}_{:02}", keep ? 'a' : 'c', position, n + 1);
        if (auto a = book->add_chapter(chapter_id, label, chapter.doc.get()); !a) refuse(a.error());
        ++chapters;
      }
    }
    // Chapters that cannot be read or parsed are skipped above, so a book could end up with none.
    // Refusing here lets the catch block remove the folder.
    if (chapters == 0) refuse(std::string(kNoText));
    if (const auto cover = pile.cover()) {
      const auto kind = picture_kind(read_limited(*cover, kMaxPicture));
      if (kind) {
        const std::string name = fmt::format("cover.{}", kind->extension);
        if (auto a = book->add_cover(name, kind->media_type, *cover); !a) refuse(a.error());
      }
    }
    if (auto closed = book->close(); !closed) refuse(fmt::format(fmt::runtime(kCannotWrite), closed.error()));
    fs::remove_all(pictures, ec);
    const Measure m = measure(epub_path, true);
    const std::string now = epub::utc_timestamp();
    // Marked only after the book is closed and measured, so a failed bind leaves the articles as
    // they were. All chosen articles share one time.
    for (json* a : chosen) (*a)["bound_at"] = now;
    pile.save();
    return pile.reply({{"epub_path", epub_path.string()},
                       {"preview_root", folder.string()},
                       {"title", title},
                       {"chapters", chapters},
                       {"words", m.words}});
  } catch (...) {
    // Removes the whole bound folder, loose pictures and unfinished book included, then passes the
    // error on to run.
    fs::remove_all(folder, ec);
    throw;
  }
}

}  // namespace

json run(const std::vector<std::string>& args) {
  const std::string action = args.size() > 1 ? args[1] : std::string();
  try {
    const Options o = parse(args);
    // Rendering needs neither the pile nor its lock, so it is answered before a Pile exists and
    // does not wait for another run.
    if (action == "render") return act_render(o);
    static const std::set<std::string, std::less<>> kActions = {"list", "add",  "add-text", "compose", "rename",
                                                                 "order", "keep", "remove",  "refresh", "cover",
                                                                 "uncover", "bind"};
    // Checked before the Pile is opened, so a mistyped action creates no folder and takes no lock.
    // A new action needs a name in this set as well as a line below; one without its own line
    // would fall through to act_bind.
    if (!kActions.contains(action)) return failure(fmt::format(fmt::runtime(kUnknownAction), util::debug_quoted(action)));
    Pile pile;
    if (action == "list") return pile.reply();
    if (action == "add") return act_add(pile, o);
    if (action == "add-text") return act_add_text(pile, o);
    if (action == "compose") return act_compose(pile, o);
    if (action == "rename") return act_rename(pile, o);
    if (action == "order") return act_order(pile, o);
    if (action == "keep") return act_keep(pile, o);
    if (action == "remove") return act_remove(pile, o);
    if (action == "refresh") return act_refresh(pile, o);
    if (action == "cover") return act_cover(pile, o);
    if (action == "uncover") return act_uncover(pile);
    return act_bind(pile, o);
  } catch (const Failed& f) {
    return failure(f.error);
  }
}

}  // namespace engine::collect
