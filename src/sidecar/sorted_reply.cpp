#include "sidecar/sorted_reply.hpp"

#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/byte_scan.hpp"
#include "common/errors.hpp"
#include "common/utf8.hpp"
#include "sidecar/oneshot.hpp"

namespace sidecar {

namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";
// Deeper replies are rare enough to take the long way.
constexpr int kMaxDepth = 256;

// Writes one JSON text in key order while copying what is already in that form: a part
// that is not (members out of order, a repeated key, white space, an escape or a number
// the encoder spells otherwise) is re-encoded through a document of that part alone, so
// the cost follows the parts that need it. Everything above ASCII is known to be valid
// UTF-8 before the walk starts.
class SortedWriter {
 public:
  explicit SortedWriter(std::string_view text) : s_(text) {}

  // False when the text is no single JSON value.
  bool run() { return value(0) && i_ == s_.size(); }
  bool changed() const { return flushed_ > 0; }
  std::string take() {
    out_.append(s_.substr(flushed_));
    return std::move(out_);
  }

 private:
  struct Mark {
    std::size_t at, out_size, flushed;
  };

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool spaced() const { return i_ < s_.size() && kSpace.find(s_[i_]) != std::string_view::npos; }
  Mark mark() const { return {i_, out_.size(), flushed_}; }

  // The value that began at `m` again, through a document: what was written for its
  // inner parts is dropped first.
  bool redo(const Mark& m) {
    const std::size_t end = skip(m.at);
    if (end == std::string_view::npos) return false;
    const auto value = nlohmann::json::parse(s_.substr(m.at, end - m.at), nullptr, false);
    if (value.is_discarded()) return false;
    out_.resize(m.out_size);
    flushed_ = m.flushed;
    // The whole text ends up here: one allocation rather than a doubling series of copies.
    if (out_.capacity() < s_.size()) out_.reserve(s_.size() + s_.size() / 16);
    out_.append(s_.substr(flushed_, m.at - flushed_));
    out_ += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    flushed_ = i_ = end;
    return true;
  }

  // Where the value that begins at `from` ends, brackets and strings followed.
  std::size_t skip(std::size_t from) const {
    std::size_t depth = 0;
    for (std::size_t k = from; k < s_.size(); ++k) {
      const char c = s_[k];
      if (c == '"') {
        // An escape takes the byte after it; control bytes are left for the parser to refuse.
        k = util::find_json_special(s_, k + 1);
        while (k < s_.size() && s_[k] != '"') k = util::find_json_special(s_, k + (s_[k] == '\\' ? 2 : 1));
        if (k >= s_.size()) return std::string_view::npos;
        if (depth == 0) return k + 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return k;
        if (--depth == 0) return k + 1;
      } else if (depth == 0 && (c == ',' || c == ':' || kSpace.find(c) != std::string_view::npos)) {
        return k;
      }
    }
    return depth == 0 ? s_.size() : std::string_view::npos;
  }

  // The encoder escapes quotes, backslashes and control characters only, the usual
  // ones by letter and the others as \u00xx in lower case.
  bool escape() {
    if (i_ >= s_.size()) return false;
    const char c = s_[i_++];
    if (c == '"' || c == '\\' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') return true;
    if (c != 'u' || i_ + 4 > s_.size() || s_[i_] != '0' || s_[i_ + 1] != '0') return false;
    const char hi = s_[i_ + 2], lo = s_[i_ + 3];
    const bool lower_hex = (lo >= '0' && lo <= '9') || (lo >= 'a' && lo <= 'f');
    if ((hi != '0' && hi != '1') || !lower_hex) return false;
    const int code = (hi - '0') * 16 + (lo <= '9' ? lo - '0' : lo - 'a' + 10);
    i_ += 4;
    return code != '\b' && code != '\t' && code != '\n' && code != '\f' && code != '\r';
  }

  // A string from its opening quote, when written as the encoder writes it; `plain`
  // tells whether it held no escape.
  bool canonical_string(std::string_view& content, bool& plain) {
    ++i_;
    const std::size_t start = i_;
    plain = true;
    for (i_ = util::find_json_special(s_, i_); i_ < s_.size(); i_ = util::find_json_special(s_, i_)) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        content = s_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      ++i_;
      if (c == '\\') {
        plain = false;
        if (!escape()) return false;
      }
    }
    return false;
  }

  bool string() {
    const Mark m = mark();
    std::string_view content;
    bool plain = true;
    return canonical_string(content, plain) || redo(m);
  }

  // Integers of up to 18 digits read back as written; any other number only when the
  // encoder spells it the same.
  bool number() {
    const Mark m = mark();
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '+' ||
                              s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
      ++i_;
    const std::string_view token = s_.substr(m.at, i_ - m.at);
    const std::string_view digits = token.starts_with('-') ? token.substr(1) : token;
    const bool plain_integer = !digits.empty() && digits.size() <= 18 &&
                               digits.find_first_not_of("0123456789") == std::string_view::npos &&
                               (digits == "0" ? token == "0" : digits.front() != '0');
    if (plain_integer) return true;
    const auto value = nlohmann::json::parse(token, nullptr, false);
    if (!value.is_discarded() && value.is_number() && value.dump() == token) return true;
    return redo(m);
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(int depth) {
    const Mark m = mark();
    if (depth >= kMaxDepth) return redo(m);
    ++i_;
    if (at('}')) return ++i_, true;
    std::string_view previous;
    for (bool first = true;; first = false) {
      std::string_view key;
      bool plain = true;
      // A key with escapes sorts by its decoded text, which is not compared here.
      if (!at('"') || !canonical_string(key, plain) || !plain || (!first && !(previous < key)) || !at(':'))
        return redo(m);
      previous = key;
      ++i_;
      if (spaced()) return redo(m);
      if (!value(depth + 1)) return false;
      if (at('}')) return ++i_, true;
      if (!at(',')) return redo(m);
      ++i_;
    }
  }

  bool array(int depth) {
    const Mark m = mark();
    if (depth >= kMaxDepth) return redo(m);
    ++i_;
    if (at(']')) return ++i_, true;
    for (;;) {
      if (spaced()) return redo(m);
      if (!value(depth + 1)) return false;
      if (at(']')) return ++i_, true;
      if (!at(',')) return redo(m);
      ++i_;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  // The output is the text before `flushed_` as rewritten in `out_`, then the text from
  // `flushed_` on as it stands.
  std::string out_;
  std::size_t flushed_ = 0;
};

}  // namespace

std::expected<std::string, std::string> sorted_reply(std::string_view subcommand, std::string out) {
  const std::size_t first = out.find_first_not_of(kSpace);
  if (first != std::string::npos) {
    const std::size_t last = out.find_last_not_of(kSpace);
    const std::string_view text = std::string_view(out).substr(first, last - first + 1);
    if (util::valid_utf8(text)) {
      SortedWriter writer(text);
      if (writer.run()) {
        if (writer.changed()) return writer.take();
        out.erase(last + 1);
        out.erase(0, first);
        return out;
      }
    }
  }
  // Not JSON as it stands, or not UTF-8: the long way, which also words the failure.
  const std::string decoded = util::utf8_lossy(out);
  const std::string_view view(decoded);
  const std::size_t from = view.find_first_not_of(kSpace);
  const std::string_view trimmed =
      from == std::string_view::npos ? std::string_view() : view.substr(from, view.find_last_not_of(kSpace) - from + 1);
  try {
    // A map-backed document: members in key order, a repeated key's last value kept.
    return nlohmann::json::parse(trimmed).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format(fmt::runtime(kOneshotInvalidJson), subcommand, e.what()));
  }
}

}  // namespace sidecar
