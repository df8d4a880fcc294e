#pragma once
// A book's glossary.json: read (a missing file told apart from one that cannot be read,
// which is never overwritten), checked, put in the order the editor writes and written
// whole through a temporary file. Fields this engine does not know are kept.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine::glossary {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kSchemaVersion = "2.0";

// The lists an entry belongs to, as `collect_fields` and `user_authored` name them.
inline constexpr std::string_view kNames = "names";
inline constexpr std::string_view kTerms = "terms";
inline constexpr std::string_view kRenderings = "name_renderings";
inline constexpr std::string_view kPhrases = "idiomatic_phrases";

// Error texts; the first {} is the file.
inline constexpr std::string_view kCannotRead = "cannot read glossary {}: {}";
inline constexpr std::string_view kNotJson = "glossary {} is not valid JSON: {}";
inline constexpr std::string_view kBadShape = "glossary {} does not hold a glossary: {}";
inline constexpr std::string_view kCannotWrite = "cannot write glossary {}: {}";

// The glossary a book starts from: names and terms empty, schema "2.0".
Json empty_glossary();

// What a field must be to make a glossary.
enum class Want { Glossary, Text, Flag, Texts, Object, Records, Key, WholeNumber, Formality, NamePolicy };

// Why a value is no glossary: the field (a path such as "terms[1]"; empty for the whole),
// the member of it when the fault is in a record ("term"), and what it must be.
struct ShapeProblem {
  std::string where;
  std::string member;
  Want want;
};

// The first fault that makes `g` no glossary; none when it is one. A null field counts as
// absent (an editor that copies a loaded glossary may carry one back); fields it does not
// know are not looked at.
std::optional<ShapeProblem> shape_problem(const Json& g);

// The same as the engine's errors put it ("terms[0] has no term").
std::optional<std::string> shape_error(const Json& g);

// Parses and checks glossary text; the error names `shown` as the file.
std::expected<Json, std::string> parse_glossary(std::string_view text, std::string_view shown);

// The file's bytes; none when there is no file ("os error 2"), the system's reason when
// there is one that cannot be read (a folder, a pipe, no permission).
std::expected<std::optional<std::string>, std::string> read_glossary_text(const std::filesystem::path& file);

// None when there is no file; an error when there is one that cannot be read, is not
// UTF-8 JSON or holds no glossary.
std::expected<std::optional<Json>, std::string> read_glossary(const std::filesystem::path& file);

// Known fields first, in the editor's order, then the others as they came; each record's
// fields in its own order, the optional texts left out when empty.
Json in_file_order(const Json& g);

// Pretty-printed, in file order.
std::string serialize(const Json& g);

enum class Layout {
  FileOrder,  // in_file_order: what the engine built
  AsGiven,    // as the editor sent it, field for field
};

// Checked, then written whole: a temporary file created exclusive beside it, renamed over it.
std::expected<void, std::string> write_glossary(const std::filesystem::path& file, const Json& g,
                                                Layout layout = Layout::FileOrder);

// The book's lock (flock on its lock file in `folder`), held while a glossary is read,
// merged and written, so that two writers never lose each other's change.
class BookLock {
 public:
  static std::expected<BookLock, std::string> take(const std::filesystem::path& folder);
  BookLock(BookLock&&) noexcept;
  BookLock& operator=(BookLock&&) = delete;
  ~BookLock();

 private:
  explicit BookLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The keys of one list as `user_authored` names them (names: the name; terms: `term`;
// renderings: `source`; phrases: `phrase`), trimmed.
std::string entry_key(std::string_view list, const Json& entry);

std::string trimmed(std::string_view s);

}  // namespace engine::glossary
