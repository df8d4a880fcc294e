#pragma once
// Whole-file reads and complete writes on plain descriptors, retrying interrupted and
// short calls. Failures are the errno, so each caller words its own error text.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace util {

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Every byte of `bytes`, or the errno (EIO when the system writes nothing).
std::expected<void, int> write_fully(int fd, std::string_view bytes);

// The whole file at `from` written to `fd`, a piece at a time.
std::expected<void, int> copy_whole_file(const std::filesystem::path& from, int fd);

}  // namespace util
