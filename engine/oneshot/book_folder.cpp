/*
 * Turns a book id into its folder, checking the id before it becomes part of a path. A missing
 * data folder, a missing book and a folder that resolves outside the data folder all give the same
 * kNoBook error, while a state path failure keeps its own.
 */
#include "engine/oneshot/book_folder.hpp"

#include <fmt/format.h>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/fd_io.hpp"
#include "common/state_db_path.hpp"

namespace engine::oneshot {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> book_folder(const std::string& epub_id) {
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  const auto state_db = util::state_db_path();
  if (!state_db) return std::unexpected(state_db.error());
  const auto data = util::data_folder(*state_db);
  const fs::path folder = data ? contract::book_folder(*data, epub_id) : fs::path();
  std::error_code ec;
  if (!data || !fs::is_directory(folder, ec) || !util::resolves_inside(*data, folder))
    return std::unexpected(fmt::format(fmt::runtime(kNoBook), epub_id));
  return folder;
}

}  // namespace engine::oneshot
