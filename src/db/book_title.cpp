#include "db/book_title.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "db/extra.hpp"
#include "common/contract/folder_names.hpp"

namespace db {

std::optional<std::string> read_book_title_lenient(const std::filesystem::path& data_folder,
                                                   std::string_view epub_id) {
  std::ifstream in(contract::book_folder(data_folder, epub_id) / contract::book_files::kMeta, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // The engine may be rewriting the file: a half-written one only leaves the title out.
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return extra::string_member(doc, "title");
}

}  // namespace db
