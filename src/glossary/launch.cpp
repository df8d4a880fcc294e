/*
 * Refuses a request whose series seed is not a book id, gives the rest a fresh job id and hands
 * them to the sidecar launch, whose answer is returned as it comes.
 */
#include "glossary/launch.hpp"

#include <utility>

#include "common/contract/ids.hpp"
#include "common/uuid.hpp"
#include "sidecar/launch.hpp"

namespace glossary {

std::expected<std::string, std::string> start_glossary(const sidecar::SidecarState& state,
                                                       contract::StartGlossaryCommand request) {
  if (request.series_seed_epub_id && !contract::valid_epub_id(*request.series_seed_epub_id))
    return std::unexpected(contract::invalid_epub_id(*request.series_seed_epub_id));
  // Replaces whatever job id the caller had set.
  request.job_id = util::random_uuid();
  return sidecar::launch_job(state, std::move(request));
}

}  // namespace glossary
