/*
 * Stores the settings of a user-supplied OpenAI-compatible endpoint and asks that endpoint which
 * models it has. Saving checks the address, then rewrites all entries inside one store update, so
 * a refused address changes nothing. Testing applies the same address check, settles which key to
 * use, and adds that key to the request only when a permitted route for it exists. Settings are
 * kept as texts, and an entry that is missing from the store reads as the empty text.
 */
#include "keychain/custom_endpoint.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/endpoint_url.hpp"
#include "keychain/keychain.hpp"
#include "keychain/provider_http.hpp"

namespace keychain {

namespace {

using nlohmann::json;

// The result is a view into the caller's text and must not outlive it. A text of blanks alone
// gives an empty view.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

std::string_view without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// Plain decimal digits with an optional leading "+", within 32 bits.
std::optional<std::uint32_t> parse_whole(std::string_view text) {
  text = trim(text);
  // One sign is dropped here because from_chars accepts no "+": "+5" gives 5, "++5" gives nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits must fill the whole text, so "30s" is refused. A number above 4294967295 sets an error
  // and is refused too, not clamped.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One numeric setting: its name in the store, the input field it comes from, and the inclusive
// range it is clamped to. The pointer to member lets a single loop in save_custom_endpoint handle
// every row.
struct Tuning {
  std::string_view member;
  std::optional<std::string> CustomEndpointInput::*field;
  std::uint32_t low;
  std::uint32_t high;
};

constexpr Tuning kWholeTunings[] = {
    {"custom_timeout_s", &CustomEndpointInput::timeout_s, 30, 7200},
    {"custom_parallel", &CustomEndpointInput::parallel, 1, 8},
    {"custom_max_blocks", &CustomEndpointInput::max_blocks, 4, 32},
    {"custom_retries", &CustomEndpointInput::retries, 0, 3},
    {"custom_min_wait_s", &CustomEndpointInput::min_wait_s, 0, 300},
    {"custom_max_tokens", &CustomEndpointInput::max_tokens, 4000, 128000},
};

// The accepted words, matched exactly after trimming. "none" is a stored value of its own,
// different from having no entry.
constexpr std::string_view kReasoningWords[] = {"low", "medium", "high", "none"};

// Why the trimmed address cannot be used; credentials are asked about first, in any form.
std::optional<std::string_view> address_problem(std::string_view address) {
  if (has_credentials(address)) return kAddressHasCredentials;
  const auto url = util::endpoint::parse_endpoint_url(address);
  if (url) return std::nullopt;
  switch (url.error()) {
    case util::endpoint::UrlFault::ControlCharacter: return kAddressHasControl;
    case util::endpoint::UrlFault::Scheme: return kAddressNotHttp;
    case util::endpoint::UrlFault::Credentials: return kAddressHasCredentials;
    case util::endpoint::UrlFault::Fragment: return kAddressHasFragment;
    // These two leave the switch for the general text below. With no default label, a compiler can
    // warn when a new fault is added without a case.
    case util::endpoint::UrlFault::Malformed:
    case util::endpoint::UrlFault::NoHost: break;
  }
  return kAddressNotUsable;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const CustomEndpointConfig& c) {
  j = nlohmann::ordered_json{{"base_url", c.base_url},     {"mode", c.mode},
                             {"timeout_s", c.timeout_s},   {"parallel", c.parallel},
                             {"max_blocks", c.max_blocks}, {"retries", c.retries},
                             {"min_wait_s", c.min_wait_s}, {"stream", c.stream},
                             {"max_tokens", c.max_tokens}, {"reasoning", c.reasoning}};
}

CustomEndpointConfig get_custom_endpoint() {
  const auto all = read_all();
  const auto get = [&](std::string_view member) {
    const auto it = all.find(std::string(member));
    return it == all.end() ? std::string() : it->second;
  };
  // The values are matched to the fields by position, so this order must follow the declaration of
  // CustomEndpointConfig. All fields are strings, and a swapped pair would still compile.
  return {get("custom_base_url"),   get("custom_mode"),    get("custom_timeout_s"), get("custom_parallel"),
          get("custom_max_blocks"), get("custom_retries"), get("custom_min_wait_s"), get("custom_stream"),
          get("custom_max_tokens"), get("custom_reasoning")};
}

bool has_credentials(std::string_view address) {
  address = trim(address);
  const auto scheme_end = address.find("://");
  if (scheme_end != std::string_view::npos) address.remove_prefix(scheme_end + 3);
  const std::string_view authority = address.substr(0, std::min(address.find_first_of("/?#"), address.size()));
  return authority.find('@') != std::string_view::npos;
}

std::expected<void, std::string> save_custom_endpoint(const CustomEndpointInput& input) {
  const std::string_view address = trim(input.base_url);
  // A blank address skips the check because it is the request to remove the endpoint.
  if (!address.empty()) {
    if (const auto problem = address_problem(address)) return std::unexpected(std::string(*problem));
  }
  return update_store([&](json& store) -> std::expected<void, std::string> {
    if (address.empty()) {
      for (const auto& row : CUSTOM_ENDPOINT_VARIABLES) store.erase(std::string(row.member));
      // The key goes together with the address it was saved for, so it cannot be picked up later
      // for another one.
      store.erase("custom");
      return {};
    }
    store["custom_base_url"] = std::string(address);
    // Any mode other than exactly "cloud" is stored as "local".
    store["custom_mode"] = input.mode == "cloud" ? "cloud" : "local";
    for (const Tuning& t : kWholeTunings) {
      // An absent, blank or unreadable number removes the entry, so a value saved earlier does not
      // survive.
      const auto value = parse_whole((input.*t.field).value_or(""));
      // Out-of-range numbers are moved to the nearest bound: a timeout of "5" is stored as "30"
      // and "9000" as "7200". Writing the parsed number back also turns "+045" into "45".
      if (value) store[std::string(t.member)] = std::to_string(std::clamp(*value, t.low, t.high));
      else store.erase(std::string(t.member));
    }
    // Only "on" is ever stored; switched off means that the entry is absent.
    if (trim(input.stream.value_or("")) == "on") store["custom_stream"] = "on";
    else store.erase("custom_stream");
    const std::string_view reasoning = trim(input.reasoning.value_or(""));
    if (std::ranges::find(kReasoningWords, reasoning) != std::end(kReasoningWords))
      store["custom_reasoning"] = std::string(reasoning);
    else store.erase("custom_reasoning");
    return {};
  });
}

bool same_endpoint(std::string_view saved, std::string_view given) {
  const auto normal = [](std::string_view s) {
    std::string out(without_trailing_slashes(trim(s)));
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  const std::string a = normal(saved);
  return !a.empty() && a == normal(given);
}

std::expected<std::vector<std::string>, std::string> test_custom_endpoint(std::string_view base_url,
                                                                         std::string_view api_key) {
  // Checked first: every later text quotes the address.
  base_url = trim(base_url);
  if (const auto problem = address_problem(base_url)) return std::unexpected(std::string(*problem));
  std::string key(api_key);
  // An empty key asks for the saved one, and that is tied to the saved address: any other address
  // is refused here, before a request is made.
  if (key.empty()) {
    const auto all = read_all();
    const auto saved = all.find("custom_base_url");
    if (saved == all.end() || trim(saved->second).empty() || !same_endpoint(saved->second, base_url))
      return std::unexpected(std::string(kSavedKeyOtherAddress));
    // If the address matches but no key is stored, `key` stays empty and the request goes out
    // without an Authorization header.
    if (const auto stored = all.find("custom"); stored != all.end()) key = stored->second;
  }
  // Typed and stored keys both pass through here, since a stored one may have been edited by hand.
  if (has_control_characters(key)) return std::unexpected(std::string(kControlCharacters));

  const std::string models_url = fmt::format("{}/models", without_trailing_slashes(base_url));
  http::Request request;
  request.url = models_url;
  if (!key.empty()) {
    // Judged on the URL as sent, and pinned to the addresses judged.
    const auto parsed = util::endpoint::parse_endpoint_url(models_url);
    const auto route = parsed ? util::endpoint::key_route(*parsed) : std::nullopt;
    if (!route) return std::unexpected(fmt::format(kKeyNotInClear, base_url));
    request.url = route->url;
    request.pin = route->pin;
    request.headers.emplace_back("Authorization", "Bearer " + key);
  }
  auto response = http::send(request);
  if (!response) return std::unexpected(fmt::format(kCouldNotReach, models_url, response.error()));
  if (response->status == 401 || response->status == 403) return std::unexpected(std::string(kServerRejectedKey));
  // Redirect statuses that reach this point count as failures as well; only 2xx goes on to the
  // body.
  if (response->status < 200 || response->status > 299)
    return std::unexpected(fmt::format(kServerAnsweredHttp, http::status_text(response->status), models_url));
  const json body = json::parse(response->body, nullptr, false);
  if (body.is_discarded()) return std::unexpected(std::string(kNotAModelList));
  std::vector<std::string> ids;
  // Valid JSON without a "data" array gives an empty list, not an error. Entries without a text
  // "id" are left out.
  if (body.is_object() && body.contains("data") && body["data"].is_array()) {
    for (const json& model : body["data"])
      if (model.is_object() && model.contains("id") && model["id"].is_string()) ids.push_back(model["id"]);
  }
  return ids;
}

}  // namespace keychain
