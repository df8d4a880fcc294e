#pragma once
// The ratings store ratings.json beside the state database: per book, a grade of its
// translation and of its polish, each with the model and target language graded.
//
// Every change reads the file, changes the map and writes it whole through
// ratings.json.tmp and a rename, under one process-wide mutex. A file that exists
// but does not parse is moved aside to ratings.json.bad-<UTC time> (each damaged copy
// kept) and the change is refused, so grades are never lost to an overwrite. Members that cannot be read are kept as
// they stand and written back unchanged.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ratings {

inline constexpr std::string_view kInvalidRating = "invalid rating: {}";
inline constexpr std::string_view kInvalidPhase = "invalid phase: {}";
inline constexpr std::string_view kNoParent = "state_db_path has no parent";
// The store could not be read: it is kept aside and this change is not made.
inline constexpr std::string_view kDamagedStore =
    "the ratings file could not be read; it was kept as {} and the rating was not changed";

struct Rating {
  std::string rating;  // "very_good", "good" or "bad" when written here; read unchecked
  double rated_at = 0;
  std::optional<std::string> model, target_language;
};
struct BookRatings {
  std::optional<Rating> translate, polish;
};
using Map = std::map<std::string, BookRatings>;

// ratings.json in the parent folder of the state database (the bare name without one).
std::filesystem::path ratings_path(const std::filesystem::path& state_db);
// ratings_path of the current state database path.
std::filesystem::path ratings_path();

// The readable members; empty for a missing, unreadable or damaged file. Never fails.
Map read_all_at(const std::filesystem::path& file);

// Replaces the phase's grade with a new one stamped now.
std::expected<void, std::string> set(const std::filesystem::path& file, const std::string& epub_id,
                                     const std::string& phase, const std::string& rating,
                                     std::optional<std::string> model, std::optional<std::string> target_language);
// Removes the phase's grade, and the book's member when no grade is left; writes
// nothing when the book has no member.
std::expected<void, std::string> clear(const std::filesystem::path& file, const std::string& epub_id,
                                       const std::string& phase);
// Replaces the whole store (members that could not be read are dropped).
std::expected<void, std::string> write_all(const std::filesystem::path& file, const Map& map);

// The commands: the state database path resolved anew, the arguments checked in the
// order epub id, rating, phase; null on success.
std::expected<nlohmann::ordered_json, std::string> set_book_rating(const std::string& epub_id, const std::string& phase,
                                                                   const std::string& rating);
std::expected<nlohmann::ordered_json, std::string> clear_book_rating(const std::string& epub_id,
                                                                     const std::string& phase);
// The same on an explicit state database path (tests, benchmark).
std::expected<void, std::string> set_book_rating_at(const std::filesystem::path& state_db, const std::string& epub_id,
                                                    const std::string& phase, const std::string& rating);
std::expected<void, std::string> clear_book_rating_at(const std::filesystem::path& state_db,
                                                      const std::string& epub_id, const std::string& phase);

}  // namespace ratings
