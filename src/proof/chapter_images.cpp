/*
 * Picks the book file by root or by id, opens it as a zip and turns the requested entries into
 * data URLs. Pictures are taken in the order of hrefs, and each one read lowers a shared byte
 * budget, so earlier ones have first claim. A picture that is refused, too large, empty or
 * unreadable raises skipped and the loop goes on.
 */
#include "proof/chapter_images.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/conversion_folder.hpp"
#include "common/data_url.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/state_db_path.hpp"
#include "common/zip.hpp"
#include "proof/source_runs.hpp"

namespace proof {

namespace fs = std::filesystem;

namespace {

std::expected<fs::path, std::string> book_file(const std::string& root, const std::string& epub_id) {
  // A non-empty root wins, and epub_id is then not looked at.
  if (!root.empty()) {
    if (!util::is_editable_root(root)) return std::unexpected(std::string(kNotReadable));
    return fs::path(root) / util::kConvertedBook;
  }
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  const auto db = util::state_db_path();
  if (!db) return std::unexpected(db.error());
  const auto data = util::data_folder(*db);
  if (!data) return std::unexpected(std::string(kNoDataFolder));
  return contract::book_folder(*data, epub_id) / contract::book_files::kSource;
}

// Any ".." refuses the name, even inside a word as in "a..b.png".
bool never_looked_up(std::string_view href) { return href.find("..") != std::string_view::npos || href.starts_with('/'); }

}  // namespace

std::expected<nlohmann::ordered_json, std::string> read_chapter_images(const std::string& root,
                                                                      const std::string& epub_id,
                                                                      const std::vector<std::string>& hrefs) {
  auto file = book_file(root, epub_id);
  if (!file) return std::unexpected(std::move(file.error()));
  {
    // Opened only to get the system's reason for a failure; the descriptor closes before the
    // archive reader opens the file.
    const util::UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(fmt::format(fmt::runtime(kCannotOpenBook), util::os_error_text(errno)));
  }
  auto zip = util::ZipReader::open(*file);
  if (!zip) return std::unexpected(fmt::format(fmt::runtime(kNotValidEpub), zip.error()));

  std::map<std::string, std::string> images;  // byte order
  std::uint64_t budget = kPicturesBudget;
  int skipped = 0;
  for (const std::string& href : hrefs) {
    const auto declared = never_looked_up(href) || !zip->contains(href) ? std::nullopt : zip->size(href);
    // With 31 MiB used, 1 MiB is left: a 2 MiB picture is skipped, a later one of 1 MiB still
    // fits.
    const std::uint64_t limit = std::min(kPictureLimit, budget);
    if (!declared || *declared == 0 || *declared > limit) {
      ++skipped;
      continue;
    }
    // Never more than the limit and one byte, whatever the archive's header claims: a
    // longer entry fails the read and is skipped.
    auto bytes = zip->read(href, limit);
    if (!bytes || bytes->empty()) {
      ++skipped;
      continue;
    }
    // Charged by the bytes read; the min keeps the unsigned budget from wrapping. An href listed
    // twice is charged twice but appears once.
    budget -= std::min<std::uint64_t>(budget, bytes->size());
    images[href] = util::data_url(util::mime_for_image(href), *bytes);
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["images"] = nlohmann::ordered_json::object();
  for (auto& [href, url] : images) out["images"][href] = std::move(url);
  out["skipped"] = skipped;
  return out;
}

}  // namespace proof
