#include "lib/quit_prompt_args.hpp"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"

namespace lib {

namespace {

constexpr std::array<std::string_view, 4> kFields = {"title", "body", "quit", "cancel"};
constexpr std::string_view kExpectedRecord = "struct QuitPromptStrings";
constexpr std::string_view kExpectedElements = "struct QuitPromptStrings with 4 elements";
constexpr std::string_view kExpectedFewer = "fewer elements in array";
constexpr std::string_view kExpectedString = "a string";

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

// Follows the text event by event so that a repeated key is seen, and reports the
// first fault in document order, as a record reader does: a value of the wrong
// type or a repeated key at once, a missing field or a wrong length at the end.
class Reader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> error;
  std::array<std::optional<std::string>, 4> fields;

  bool null() override { return value("null", nullptr); }
  bool boolean(bool v) override { return value(fmt::format("boolean `{}`", v), nullptr); }
  bool number_integer(number_integer_t v) override { return value(fmt::format("integer `{}`", v), nullptr); }
  bool number_unsigned(number_unsigned_t v) override { return value(fmt::format("integer `{}`", v), nullptr); }
  bool number_float(number_float_t, const string_t& text) override {
    return value(fmt::format("floating point `{}`", text), nullptr);
  }
  bool string(string_t& v) override { return value(fmt::format("string {}", util::debug_quoted(v)), &v); }
  bool binary(binary_t&) override { return value("byte array", nullptr); }

  bool start_object(std::size_t) override { return open(Shape::object, "map"); }
  bool start_array(std::size_t) override { return open(Shape::array, "sequence"); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    pending_.reset();
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (name != kFields[i]) continue;
      if (fields[i]) return fail(fmt::format("duplicate field `{}`", kFields[i]));
      pending_ = i;
    }
    return true;
  }

  bool end_object() override {
    if (--depth_ != 0) return true;
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (!fields[i]) return fail(fmt::format("missing field `{}`", kFields[i]));
    return true;
  }

  bool end_array() override {
    if (--depth_ != 0) return true;
    if (elements_ < kFields.size()) return fail(invalid_length(elements_, kExpectedElements));
    if (elements_ > kFields.size()) return fail(invalid_length(elements_, kExpectedFewer));
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

 private:
  enum class Shape { object, array };

  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }

  bool open(Shape shape, std::string_view unexpected) {
    if (depth_ == 0) {
      shape_ = shape;
    } else if (!value(unexpected, nullptr)) {
      return false;
    }
    ++depth_;
    return true;
  }

  // A value at the top, a member value or an element (then `text` is set when it
  // is a string), or something nested inside a value that is skipped.
  bool value(std::string_view unexpected, string_t* text) {
    if (depth_ == 0) return fail(invalid_type(unexpected, kExpectedRecord));
    if (depth_ > 1) return true;
    std::optional<std::size_t> slot;
    if (shape_ == Shape::object) {
      slot = std::exchange(pending_, std::nullopt);
    } else if (const std::size_t index = elements_++; index < kFields.size()) {
      slot = index;  // elements past the fourth are only counted
    }
    if (!slot) return true;
    if (!text) return fail(invalid_type(unexpected, kExpectedString));
    fields[*slot] = std::move(*text);
    return true;
  }

  Shape shape_ = Shape::object;
  int depth_ = 0;
  std::optional<std::size_t> pending_;  // the field whose value comes next
  std::size_t elements_ = 0;
};

}  // namespace

std::expected<QuitPromptStrings, std::string> read_quit_prompt_strings(std::string_view json_text) {
  Reader reader;
  nlohmann::json::sax_parse(json_text, &reader);
  if (reader.error) return std::unexpected(std::move(*reader.error));
  return QuitPromptStrings{std::move(*reader.fields[0]), std::move(*reader.fields[1]), std::move(*reader.fields[2]),
                           std::move(*reader.fields[3])};
}

}  // namespace lib
