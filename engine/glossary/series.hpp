#pragma once
// A series carried over: an earlier book's glossary (the seed) taken into this one. The
// seed's wording of an entry wins; where this book's answers worded it otherwise, the
// conflict is recorded for the user to choose (series_merge.json).

#include <optional>
#include <string>

#include "engine/glossary/glossary_file.hpp"

namespace engine::glossary {

struct SeriesMerge {
  Json glossary;
  Json record;  // series_merge.json
};

// `requested_policy`: the name policy this run asked for, if any.
SeriesMerge merge_series(const Json& seed, const Json& built, const std::string& seed_epub_id,
                         const std::optional<std::string>& seed_title, const std::optional<std::string>& requested_policy);

}  // namespace engine::glossary
