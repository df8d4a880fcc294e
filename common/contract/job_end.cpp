/*
 * Writes a job's unrecorded end as a prefixed line of JSON and reads such a line back into the
 * same struct.
 */
#include "common/contract/job_end.hpp"

#include <nlohmann/json.hpp>

namespace contract {

using nlohmann::ordered_json;

std::string unrecorded_end_line(const UnrecordedEnd& end) {
  const ordered_json object{{"job_id", end.job_id}, {"error", end.error}, {"disk_full", end.disk_full}};
  // Indent -1 keeps the object on one line, and a line feed inside the error text is escaped.
  // Invalid UTF-8 is replaced, where the default handler would throw.
  return std::string(kUnrecordedEndPrefix) + object.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<UnrecordedEnd> parse_unrecorded_end_line(std::string_view line) {
  if (!line.starts_with(kUnrecordedEndPrefix)) return std::nullopt;
  line.remove_prefix(kUnrecordedEndPrefix.size());
  // With exceptions off, broken JSON gives a discarded value, which is_object() refuses.
  const auto object = nlohmann::json::parse(line, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto job_id = object.find("job_id");
  const auto error = object.find("error");
  const auto disk_full = object.find("disk_full");
  if (job_id == object.end() || !job_id->is_string() || error == object.end() || !error->is_string() ||
      disk_full == object.end() || !disk_full->is_boolean())
    return std::nullopt;
  return UnrecordedEnd{job_id->get<std::string>(), error->get<std::string>(), disk_full->get<bool>()};
}

}  // namespace contract
