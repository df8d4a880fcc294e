/*
 * Lists the libraries through an engine run and turns single cover files into data URLs. A
 * process-wide set of canonical folders links the two: each successful listing replaces it, and a
 * cover is read only from a folder in it. A listing therefore has to succeed before any cover can
 * be served. Paths are compared only once symlinks and dots are resolved. A refusal comes back as
 * an error text, while a cover that is missing, no regular file or too large comes back as JSON
 * null.
 */
#include "calibre/calibre.hpp"


#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "sidecar/oneshot.hpp"
#include "common/data_url.hpp"

namespace calibre {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// The mutex guards the set, which holds canonical paths only, so a lookup needs a canonical path
// too.
struct Listed {
  std::mutex mutex;
  std::set<fs::path> libraries;
};

Listed& listed() {
  static Listed record;
  return record;
}

// Fails for a path that does not exist, since every component has to be resolved; the error_code
// form reports this without throwing.
std::optional<fs::path> canonical(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

bool blank(std::string_view s) {
  return std::ranges::all_of(s, [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Compares whole components, so /a/Books2/x is not inside /a/Books, as a text prefix test would
// claim. The folder itself does not count as inside: at least one component must remain. Both
// paths must be canonical, or a ".." would pass as an ordinary name.
bool inside(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

std::string mime_of(const fs::path& file) {
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "image/jpeg";
}

}  // namespace

void remember_libraries(const ojson& reply) {
  std::set<fs::path> named;
  const auto add = [&named](const ojson& v) {
    if (!v.is_string() || v.get_ref<const std::string&>().empty()) return;
    if (auto c = canonical(v.get<std::string>())) named.insert(*c);
  };
  if (reply.is_object()) {
    if (reply.contains("library")) add(reply["library"]);
    if (reply.contains("libraries") && reply["libraries"].is_array()) {
      for (const auto& l : reply["libraries"]) {
        if (l.is_object() && l.contains("path")) add(l["path"]);
      }
    }
  }
  // Paths were resolved before taking the lock, which covers only the swap. The set is replaced,
  // not extended, so a reply that names no library leaves it empty.
  auto& record = listed();
  std::lock_guard lock(record.mutex);
  record.libraries = std::move(named);
}

std::expected<ojson, std::string> calibre_books(const std::optional<std::string>& library) {
  std::vector<std::string> args;
  if (library && !blank(*library)) {
    args.emplace_back(kLibraryFlag);
    args.push_back(*library);
  }
  auto reply = sidecar::run_oneshot(kSubcommand, std::move(args), false);
  // A failed run skips this, so covers of the previously listed libraries stay readable.
  if (reply) remember_libraries(*reply);
  return reply;
}

std::expected<ojson, std::string> calibre_cover(const std::string& library, const std::string& cover_path) {
  const auto root = canonical(library);
  const auto cover = canonical(cover_path);
  if (!root || !cover) return ojson(nullptr);
  {
    // This scope ends the lock before the cover is looked up and read from disk.
    auto& record = listed();
    std::lock_guard lock(record.mutex);
    if (!record.libraries.contains(*root)) return std::unexpected(std::string(kUnlistedLibrary));
  }
  // The cover path is already resolved, so a link within the library that leads outside it is
  // refused here.
  if (!inside(*cover, *root)) return std::unexpected(std::string(kCoverOutsideLibrary));
  std::error_code ec;
  const auto status = fs::status(*cover, ec);
  if (ec || !fs::is_regular_file(status)) return ojson(nullptr);
  const auto size = fs::file_size(*cover, ec);
  if (ec || size > kMaxCoverBytes) return ojson(nullptr);
  auto bytes = util::read_whole_file(*cover);
  if (!bytes) return std::unexpected(util::os_error_text(bytes.error()));
  return ojson("data:" + mime_of(*cover) + ";base64," + util::base64(*bytes));
}

}  // namespace calibre
