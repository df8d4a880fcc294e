#pragma once
// How many runs may go at once. The page asks before it starts a translation; a start
// that comes past its question (a second window of calls, a script) is refused here too,
// with the page's own words.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/sidecar.hpp"

namespace translate {

inline constexpr std::size_t kMaxActiveRuns = 3;
inline constexpr std::string_view kSlotsFull =
    "Tarno runs at most {} books at once. Running now: {}. Start this one when one of them has ended.";

// What a start admits or refuses; one lives for the whole core (launch.cpp holds it), so
// that starts in quick succession see each other before the engine has written their rows.
class RunAdmission {
 public:
  // kSlotsFull when kMaxActiveRuns books already run: the running jobs with a book id
  // (one per book, named by title, else book id), and the starts this admission let
  // through whose rows the engine has not written yet. None when the run may start, or
  // when the database cannot tell (the launch's own check speaks then).
  std::optional<std::string> refusal(const sidecar::SidecarState& state, const std::filesystem::path& state_db);

  // A start that went through: it holds a slot, for its book id or else its file, until
  // its row is written or its engine forgets it.
  void admitted(const std::filesystem::path& state_db, const std::string& job_id,
                const std::optional<std::string>& epub_id, const std::optional<std::string>& epub_path);

 private:
  struct Started {
    std::string job_id;
    std::string book;  // the book id, or "file:" and the path
    std::string name;
  };
  std::vector<Started> started_;
};

}  // namespace translate
