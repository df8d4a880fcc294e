/*
 * Turns the configured policy into the one sent with a particular page. The text is split into
 * directives, each placeholder in the page becomes a nonce, nonces and hashes join script-src or
 * style-src, and the directives are joined again. The page is changed during the call, so the
 * returned policy matches only the page text as it stands afterwards, and both must be sent
 * together.
 */
#include "assets/csp.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "assets/texts.hpp"

namespace assets {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    i = text.find_first_not_of(" \t\n\f\r", i);
    if (i == std::string_view::npos) break;
    // The last word has no blank after it; the search then gives npos, which min turns into the
    // end of the text.
    const std::size_t end = std::min(text.find_first_of(" \t\n\f\r", i), text.size());
    words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    const std::size_t end = std::min(policy.find(';'), policy.size());
    auto words = split_blanks(policy.substr(0, end));
    // Empty parts, as left by ";;" or a closing semicolon, produce no directive.
    if (!words.empty()) {
      Directive d{std::move(words.front()), {}};
      // The first word has been moved into the name, so the sources start at the second: "img-src
      // data: blob:" gives img-src with two sources.
      d.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
      directives.push_back(std::move(d));
    }
    // Without a further semicolon, end is already the size, and removing end + 1 characters would
    // be undefined.
    policy.remove_prefix(std::min(end + 1, policy.size()));
  }
  return directives;
}

std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& source : d.sources) out += ' ' + source;
  }
  return out;
}

std::uint64_t random_u64() {
  std::random_device device;
  // Each draw gives 32 bits, so two of them fill the upper and lower halves.
  return (std::uint64_t{device()} << 32) | std::uint64_t{device()};
}

// Replaces every placeholder in `page` by its own fresh nonce and returns the nonces.
std::vector<std::uint64_t> fill_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::uint64_t> nonces;
  for (std::size_t at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at)) {
    nonces.push_back(random_u64());
    const std::string text = fmt::format("{}", nonces.back());
    page.replace(at, placeholder.size(), text);
    // The search goes on behind the inserted number, so replaced text is not scanned again.
    at += text.size();
  }
  return nonces;
}

void add_sources(std::vector<Directive>& directives, std::string_view name, const std::vector<std::uint64_t>& nonces,
                 const std::vector<std::string_view>& hashes) {
  // Returning early matters: a new script-src holding only 'self' would take the place of
  // default-src for scripts.
  if (nonces.empty() && hashes.empty()) return;
  // If a directive appears twice the first is extended, which is the one browsers obey.
  auto it = std::ranges::find(directives, name, &Directive::name);
  if (it == directives.end()) it = directives.insert(directives.end(), Directive{std::string(name), {}});
  auto& sources = it->sources;
  if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
  // The number is printed in decimal exactly as fill_nonces wrote it into the page; a browser
  // refuses the element if the two differ.
  for (const std::uint64_t nonce : nonces) sources.push_back(fmt::format("'nonce-{}'", nonce));
  for (const std::string_view hash : hashes) sources.emplace_back(hash);
}

}  // namespace

std::string page_policy(std::string_view configured, std::span<const Hash> hashes, std::string& page) {
  std::vector<Directive> directives = parse_policy(configured);
  std::vector<std::string_view> script_hashes, style_hashes;
  for (const Hash& hash : hashes) (hash.kind == HashKind::Script ? script_hashes : style_hashes).push_back(hash.source);
  add_sources(directives, "script-src", fill_nonces(page, kScriptNoncePlaceholder), script_hashes);
  add_sources(directives, "style-src", fill_nonces(page, kStyleNoncePlaceholder), style_hashes);
  return join_policy(directives);
}

}  // namespace assets
