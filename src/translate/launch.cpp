#include "translate/launch.hpp"

#include <fmt/format.h>
#include <mutex>
#include <utility>

#include "common/state_db_path.hpp"
#include "common/uuid.hpp"
#include "db/state_db.hpp"
#include "keychain/keychain.hpp"
#include "sidecar/launch.hpp"
#include "translate/admission.hpp"
#include "translate/output_policy.hpp"

namespace translate {

namespace {

// Whole-book starts take one of the run slots; the preview chapter is no run of the tracker's.
// One admission for every kind of start, held until the start is written, so that two
// starts at once cannot both take the last slot.
struct Admission {
  std::mutex mutex;
  RunAdmission runs;
};
Admission& admission() {
  static Admission one;
  return one;
}

template <class Command>
constexpr bool kTakesSlot =
    std::is_same_v<Command, contract::StartCommand> || std::is_same_v<Command, contract::StartBatchCommand>;

template <class Command>
std::expected<std::string, std::string> launch(const sidecar::SidecarState& state, Command command) {
  // An unresolvable path fails at the engine's start, with its own text.
  const auto state_db = util::state_db_path();
  if (state_db) {
    if (auto problem = db::settle_state_db(*state_db)) return std::unexpected(std::move(*problem));
  }
  if (auto problem = keychain::store_file_problem())
    return std::unexpected(fmt::format(kKeyStoreUnusable, *problem));
  command.job_id = util::random_uuid();
  if constexpr (kTakesSlot<Command>) {
    Admission& a = admission();
    std::lock_guard<std::mutex> lock(a.mutex);
    if (state_db) {
      if (auto refused = a.runs.refusal(state, *state_db)) return std::unexpected(std::move(*refused));
    }
    auto launched = sidecar::launch_job(state, command);
    if (launched && state_db) a.runs.admitted(*state_db, *launched, command.epub_id, command.epub_path);
    return launched;
  } else {
    return sidecar::launch_job(state, std::move(command));
  }
}

}  // namespace

std::expected<std::string, std::string> start_translation(const sidecar::SidecarState& state,
                                                          contract::StartCommand request) {
  auto output = validate_optional_output_path(request.output_path);
  if (!output) return std::unexpected(std::move(output.error()));
  request.output_path = std::move(*output);
  return launch(state, std::move(request));
}

std::expected<std::string, std::string> start_batch_translation(const sidecar::SidecarState& state,
                                                                contract::StartBatchCommand request) {
  auto output = validate_optional_output_path(request.output_path);
  if (!output) return std::unexpected(std::move(output.error()));
  request.output_path = std::move(**output);
  return launch(state, std::move(request));
}

std::expected<std::string, std::string> start_preview_chapter(const sidecar::SidecarState& state,
                                                              contract::StartPreviewCommand request) {
  return launch(state, std::move(request));
}

}  // namespace translate
