#pragma once
// The setup hook: when the state database shows work in flight, start the engine
// at once so it can carry that work on.

#include <filesystem>
#include <optional>
#include <string>

namespace sidecar {
struct SidecarState;
}

namespace lib {

struct ResumeWork {
  std::string epub_id;
  std::string kind;  // "batch", "glossary chain", "interrupted run"
};

// Active batch, then active glossary chain, then stale running job; errors count as none.
std::optional<ResumeWork> startup_resume_work(const std::filesystem::path& state_db);

// Starts the engine when startup_resume_work finds work and none runs, and writes the
// "[startup-resume] …" line to stderr.
void setup_app(sidecar::SidecarState& state);

}  // namespace lib
