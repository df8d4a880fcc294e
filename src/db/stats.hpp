#pragma once
// The statistics: every book with a translation summary, summed up afresh from the
// book folders and the ratings store on every call. No SQL, no cache, no writes.

#include <filesystem>

#include <nlohmann/json_fwd.hpp>

namespace db {

// StatsSummary: the 34 keys in order, every list in byte order of its key, every
// non-finite float written as null. Never fails: what cannot be read is absent.
nlohmann::ordered_json compute_stats(const std::filesystem::path& state_db);

}  // namespace db
