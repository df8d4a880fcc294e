#pragma once
// The page's corrections applied to a source book: block operations (set, split, merge,
// delete, insert, layout kind) on one chapter's XHTML under the comparison's block
// model, and chapter operations (rename, split, merge) that change the package and the
// contents too. Chapters are held as the engine reads them (loose text in runs), so the
// blocks found here are the blocks the page numbered.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/zip.hpp"
#include "engine/epub/book.hpp"
#include "engine/epub/xml.hpp"

namespace engine::proof {

inline constexpr std::string_view kNoSuchChapter = "chapter {} is not in the book";
inline constexpr std::string_view kNoSuchBlock = "no paragraph \"{}\" (occurrence {}) in chapter {}";
inline constexpr std::string_view kUnknownOp = "unknown change {}";
inline constexpr std::string_view kBadOp = "the change {} lacks {}";

class BookEdit {
 public:
  static std::expected<BookEdit, std::string> open(const std::filesystem::path& epub);
  BookEdit(BookEdit&&) noexcept;
  ~BookEdit();

  // One operation of the page's list; the reason when it cannot be applied (the book
  // then stays as it was before it).
  std::expected<void, std::string> apply(const nlohmann::ordered_json& op);
  // A run of set_block operations on one chapter, as one typing save or one replacement
  // sends them: each names its block as the chapter stood before the run. One result
  // per operation.
  std::vector<std::expected<void, std::string>> set_blocks(const std::vector<nlohmann::ordered_json>& ops);
  bool changed() const { return changed_; }
  // The chapters' ids in reading order, and one chapter's XHTML as it now stands.
  std::vector<std::string> chapter_ids() const;
  std::optional<std::string> chapter_xhtml(std::string_view sid);
  // A chapter's XHTML replaced whole, as the structure pass re-shapes it.
  void replace_chapter_xhtml(std::string_view sid, std::string xhtml);
  // The whole book to `epub` through a temporary file and a rename.
  std::expected<void, std::string> write(const std::filesystem::path& epub);

 private:
  struct Chapter {
    std::string sid, path, manifest_id;
  };
  BookEdit() = default;

  Chapter* chapter(std::string_view sid);
  std::string& text(const Chapter& c);
  xmlDoc* opf();
  xmlDoc* nav();
  xmlDoc* ncx();

  std::expected<void, std::string> block_op(const nlohmann::ordered_json& op, std::string_view kind);
  std::expected<void, std::string> rename_chapter(const Chapter& c, const std::string& title);
  std::expected<void, std::string> split_chapter(const Chapter& c, const std::string& was, int occurrence,
                                                 const std::string& title);
  std::expected<void, std::string> merge_chapter(const Chapter& c, const Chapter& previous);
  void add_contents_entry(const std::string& after_path, const std::string& path, const std::string& title);
  void remove_contents_entry(const std::string& path);
  std::string unique_entry(const std::string& like);

  std::unique_ptr<util::ZipReader> zip_;
  epub::Book book_;
  std::vector<Chapter> chapters_;
  std::map<std::string, std::string> texts_;  // chapter path -> current XHTML
  std::map<std::string, epub::XmlDoc> docs_;  // "opf", "nav", "ncx" once changed
  std::set<std::string> removed_;
  std::vector<std::string> added_;
  bool changed_ = false;
};

}  // namespace engine::proof
