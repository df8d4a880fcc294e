/*
 * Maps an EPUB to a Kobo conversion kept in the data folder, and builds it when the kept one is
 * missing or stale. kepub_convert gets the cache path from kepub_target_for, compares file times
 * and runs the sidecar if needed. Nothing is remembered in memory, so the path must come out the
 * same on each call.
 */
#include "ereader/kepub.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"
#include "common/state_db_path.hpp"
#include "ereader/texts.hpp"
#include "sidecar/oneshot.hpp"

namespace ereader {

namespace {

std::optional<std::string> utf8_file_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || util::utf8_lossy(name) != name) return std::nullopt;
  return name;
}

// FNV-1a: a stable key across runs and builds, which std::hash does not promise.
std::string source_key(const std::filesystem::path& source) {
  std::error_code ec;
  // Resolves links and dot segments first, so that two spellings of one file get one key.
  auto absolute = std::filesystem::weakly_canonical(source, ec);
  if (ec) absolute = std::filesystem::absolute(source, ec);
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Unsigned matters: where char is signed, a byte above 0x7f would flip the upper bits of the
  // hash too.
  for (const unsigned char c : absolute.string()) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

// "Book.epub" gives "Book"; a mixed-case ending such as "Book.Epub" is kept whole.
std::string stem_of(const std::string& name) {
  if (name.ends_with(".epub")) return name.substr(0, name.size() - 5);
  if (name.ends_with(".EPUB")) return name.substr(0, name.size() - 5);
  return name;
}

// A time that cannot be read counts as stale, at the cost of a rebuild. Equal times count as
// current.
bool is_current(const std::filesystem::path& target, const std::filesystem::path& source) {
  std::error_code ec;
  if (!std::filesystem::exists(target, ec) || ec) return false;
  const auto built = std::filesystem::last_write_time(target, ec);
  if (ec) return false;
  const auto changed = std::filesystem::last_write_time(source, ec);
  if (ec) return false;
  return built >= changed;
}

}  // namespace

std::optional<std::filesystem::path> kepub_target_for(const std::filesystem::path& source) {
  const auto name = utf8_file_name(source);
  if (!name) return std::nullopt;
  const auto state_db = util::state_db_path();
  if (!state_db) return std::nullopt;
  const auto data = util::data_folder(*state_db);
  if (!data) return std::nullopt;
  return *data / kKepubCacheFolder / source_key(source) / (stem_of(*name) + std::string(kKepubSuffix));
}

std::expected<std::string, std::string> kepub_convert(const std::string& epub_path) {
  const std::filesystem::path source(epub_path);
  const auto name = utf8_file_name(source);
  if (!name) return std::unexpected(std::string(kNoFilename));
  // Comes before the target is worked out, so a Kobo file passes through even without a data
  // folder.
  if (name->ends_with(kKepubSuffix)) return epub_path;
  const auto target = kepub_target_for(source);
  if (!target) return std::unexpected(std::string("state_db_path has no parent directory"));
  const std::string answer = util::utf8_lossy(target->string());
  if (is_current(*target, source)) return answer;
  std::error_code ec;
  std::filesystem::create_directories(target->parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", target->parent_path().string(),
                                             util::os_error_text(ec.value())));
  auto reply = sidecar::run_oneshot("kepub", {epub_path, target->string()}, false);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Types are tested before get, which throws on a mismatch. {"ok": false, "error": "x"} fails
  // with "x"; without an error string the failure is kKepubFailed.
  if (reply->is_object()) {
    const auto ok = reply->find("ok");
    if (ok != reply->end() && ok->is_boolean() && ok->get<bool>()) return answer;
    const auto error = reply->find("error");
    if (error != reply->end() && error->is_string()) return std::unexpected(error->get<std::string>());
  }
  return std::unexpected(std::string(kKepubFailed));
}

}  // namespace ereader
