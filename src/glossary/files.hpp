#pragma once
// The readers of a book's glossary files: each answers the file's text exactly as
// stored, unparsed, read whole on the caller's thread (the blocking pool).

#include <expected>
#include <optional>
#include <string>

namespace glossary {

enum class GlossaryFile {
  glossary,          // glossary.json; missing is an error ("… (os error 2)")
  preview_glossary,  // preview/glossary.json; missing is an error
  occurrences,       // glossary_occurrences.json; missing is none
  series_merge,      // series_merge.json; missing is none
};

// The file of book `epub_id`. Fails with "invalid epub_id: {}" before any file is
// touched, with the state database's own text when its path has no parent, and with
// the file's own reader text for a read that fails other than "missing".
std::expected<std::optional<std::string>, std::string> read_glossary_file(GlossaryFile which,
                                                                         const std::string& epub_id);

}  // namespace glossary
