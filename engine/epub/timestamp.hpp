#pragma once
// The time now as the books and the pile write it: "2026-12-18T11:50:00Z".

#include <string>

namespace engine::epub {

std::string utc_timestamp();

}  // namespace engine::epub
