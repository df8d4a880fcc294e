/*
 * Determines the tier of a Gemini key from the outcome of one small generation request and stores
 * the answer for later calls. Success means paid; a 429 counts as free only if its body states a
 * limit of zero, which a small text scan decides. Every other outcome leaves the tier unknown.
 */
#include "keychain/gemini_tier.hpp"

#include "common/errors.hpp"
#include "keychain/keychain.hpp"
#include "keychain/provider_http.hpp"

namespace keychain {

std::optional<std::string> probe_gemini_tier(std::string_view key) {
  if (has_control_characters(key)) return std::nullopt;
  http::Request request;
  request.url = *http::api_root("gemini") + std::string(kTierProbePath);
  request.headers.emplace_back("x-goog-api-key", std::string(key));
  request.json_body = std::string(kTierProbeBody);
  auto response = http::send(request);
  if (!response) return std::nullopt;
  if (response->status >= 200 && response->status <= 299) return std::string(kTierPaid);
  if (response->status == 429 && quota_limit_is_zero(util::utf8_lossy(response->body))) return std::string(kTierFree);
  return std::nullopt;
}

bool quota_limit_is_zero(std::string_view text) {
  constexpr std::string_view kWord = "limit";
  const auto skip_blanks = [&](std::size_t i) {
    while (i < text.size() && text[i] == ' ') ++i;
    return i;
  };
  for (std::size_t found = text.find(kWord); found != std::string_view::npos;
       found = text.find(kWord, found + kWord.size())) {
    std::size_t i = skip_blanks(found + kWord.size());
    // A "limit" without a separator after it, as in "limits" or plain prose, is passed over and
    // the search moves on to the next one.
    if (i >= text.size() || (text[i] != ':' && text[i] != '=')) continue;
    i = skip_blanks(i + 1);
    if (i >= text.size() || text[i] != '0') continue;
    ++i;
    // "limit: 0" and "limit=0," match, "limit: 0.5" and "limit: 05" do not. "limit: 10" has
    // already failed at its first digit.
    if (i == text.size() || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) return true;
  }
  return false;
}

std::optional<std::string> ensure_gemini_tier() {
  const auto stored = get_gemini_tier();
  // Only "paid" spares the request; a stored "free" is probed again on each call, so an upgrade
  // gets noticed.
  if (stored == kTierPaid) return stored;
  const auto key = get_key("gemini");
  std::optional<std::string> tier;
  // With no key, or after an inconclusive probe such as a network failure, `tier` stays empty and
  // the call below removes a stored "free".
  if (key) tier = probe_gemini_tier(*key);
  (void)set_gemini_tier(tier);
  return tier;
}

}  // namespace keychain
