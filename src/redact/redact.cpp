#include "redact/redact.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <memory>
#include <vector>

#include "common/errors.hpp"
#include "keychain/keychain.hpp"

namespace redact {
namespace {

struct Rule {
  std::string_view pattern;
  std::string_view replacement;
};

// Home folders: the prefix, a user name that may hold single spaces, and the separator
// after it (a path that ends at the name is left alone).
constexpr std::array kPathRules{
    Rule{R"((/Users/)[^/\s]+(?: [^/\s]+)*(/))", "$1<USER>$2"},
    Rule{R"((/home/)[^/\s]+(?: [^/\s]+)*(/))", "$1<USER>$2"},
    Rule{R"((?i)([A-Za-z]:\\Users\\)[^\\\s]+(?: [^\\\s]+)*(\\))", "$1<USER>$2"},
    Rule{R"((?i)([A-Za-z]:/Users/)[^/\s]+(?: [^/\s]+)*(/))", "$1<USER>$2"},
};

// Key shapes: secret keys with the "sk-" prefix (OpenAI, Anthropic, DeepSeek,
// OpenRouter), Google API keys, GitHub tokens; then values named as an authorization
// or an API key, in headers, JSON and URL query strings.
constexpr std::array kSecretRules{
    Rule{R"(\bsk-[A-Za-z0-9_-]{16,})", "<API-KEY>"},
    Rule{R"(\bAIza[A-Za-z0-9_-]{30,})", "<API-KEY>"},
    Rule{R"(\bgh[pousr]_[A-Za-z0-9]{20,})", "<API-KEY>"},
    Rule{R"((?i)\b(authorization\s*[:=]\s*)(bearer\s+)?\S{12,})", "${1}<API-KEY>"},
    Rule{R"((?i)("?api[_-]?key"?\s*[:=]\s*"?)[A-Za-z0-9_.-]{12,})", "${1}<API-KEY>"},
    // The same two as JSON members, where a quote closes the name.
    Rule{R"((?i)("authorization"\s*:\s*")(bearer\s+)?[^"\s]{12,})", "${1}<API-KEY>"},
    // A key handed over in a query string (?key=, &access_token=).
    Rule{R"((?i)([?&](?:key|token|access_token|api_token)=)[^&#\s"']{8,})", "${1}<API-KEY>"},
};

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

struct Compiled {
  Code code;
  std::string_view replacement;
};

template <std::size_t N>
std::vector<Compiled> compile(const std::array<Rule, N>& rules) {
  std::vector<Compiled> out;
  for (const auto& rule : rules) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rule.pattern.data()), rule.pattern.size(),
                            PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr));
    // The patterns are fixed text: one that does not compile is a broken build.
    if (!code) std::terminate();
    out.push_back({std::move(code), rule.replacement});
  }
  return out;
}

const std::vector<Compiled>& path_rules() {
  static const auto rules = compile(kPathRules);
  return rules;
}

const std::vector<Compiled>& secret_rules() {
  static const auto rules = compile(kSecretRules);
  return rules;
}

// Every match replaced (the text is valid UTF-8 by then).
std::string substitute(const Compiled& rule, const std::string& text) {
  const std::uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK;
  std::string out(text.size() + 64, '\0');
  for (int pass = 0; pass < 3; ++pass) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(rule.code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                    options, nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(rule.replacement.data()),
                                    rule.replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.assign(length, '\0');
      continue;
    }
    break;
  }
  return text;
}

void replace_all(std::string& text, std::string_view needle) {
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, from)) {
    out.append(text, from, at - from).append(kApiKey);
    from = at + needle.size();
  }
  if (from == 0) return;
  out.append(text, from);
  text = std::move(out);
}

}  // namespace

std::string redact_with(std::string_view text, std::span<const std::string> stored_keys) {
  // Invalid bytes become U+FFFD so that no text escapes the patterns by being malformed.
  std::string out = util::utf8_lossy(text);
  for (const auto& rule : path_rules()) out = substitute(rule, out);
  for (const auto& key : stored_keys) {
    if (key.size() >= kMinStoredKeyBytes) replace_all(out, key);
  }
  for (const auto& rule : secret_rules()) out = substitute(rule, out);
  return out;
}

std::vector<std::string> stored_keys() { return keychain::stored_secret_values(keychain::read_all()); }

std::string redact_report(std::string_view text) { return redact_with(text, stored_keys()); }

}  // namespace redact
