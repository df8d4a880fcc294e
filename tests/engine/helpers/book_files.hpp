#pragma once
// What the engine tests read back from a book folder and a written EPUB.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_provider.hpp"

namespace testsupport {

// The file's JSON, or a discarded value when it is missing or not JSON.
nlohmann::ordered_json read_json(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
// The translatable blocks of a chapter, each as its inner markup.
std::vector<std::string> blocks_of(std::string_view xhtml);
// Each chapter's blocks in the book, by chapter id.
std::map<std::string, std::vector<std::string>> epub_blocks(const std::filesystem::path& epub);
// How many requests the fake provider received whose body holds `words`.
std::size_t requests_saying(const fake_provider::FakeProvider& fake, std::string_view words);

}  // namespace testsupport
