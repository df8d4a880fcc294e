#pragma once
// The engine runs that work on a book's glossary: saving an edited glossary, counting
// its names and terms in the book, and the audit of its names. Each is one one-shot
// engine process whose reply is answered unchanged but for its object members, which
// come in ascending key order (a key given twice keeps its last value). Every run
// blocks until the engine has ended: call it on the blocking pool.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace glossary {

using RunReply = std::expected<nlohmann::ordered_json, std::string>;

// `glossary_json` goes to the engine byte for byte in a private payload file, which
// is gone again when this answers, whatever happened.
RunReply save_glossary(const std::string& epub_id, const std::string& glossary_json);
RunReply count_glossary_occurrences(const std::string& epub_id);
// The only one of the three that gets the provider keys: it asks a model.
RunReply audit_glossary_names(const std::string& names_json, const std::string& model,
                              const std::string& book_title);

}  // namespace glossary
