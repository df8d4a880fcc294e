#pragma once
// The fake provider's answers, shaped as each real provider shapes them.

#include <string>
#include <utility>
#include <vector>

#include "fake_provider.hpp"
#include "replies_glossary.hpp"

namespace fake_provider {

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hang = false;  // send nothing for a long while
  // After the body: `repeated` `repeat_count` times over, then `tail`, written as they go.
  std::string repeated{};
  std::size_t repeat_count = 0;
  std::string tail{};

  std::size_t size() const { return body.size() + repeated.size() * repeat_count + tail.size(); }
};

// The answer to `request` when no fault is due.
Reply success_reply(const Request& request, PassageFaults* faults = nullptr,
                    const std::optional<Charges>& charges = std::nullopt, GlossarySwitches* glossary = nullptr);
// The answer carrying `fault` in the request's wire format.
Reply fault_reply(const Request& request, Fault fault, const std::string& retry_after);

}  // namespace fake_provider
