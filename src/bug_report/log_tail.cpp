// The tail of the engine's log: newest file first, each read from its end only, so a
// log of any size costs no more than the budgets.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "bug_report/report.hpp"
#include "common/contract/folder_names.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"

namespace bug_report {
namespace fs = std::filesystem;

namespace {

struct Piece {
  std::string text;
  std::size_t lines = 0;
};

// The last `want` bytes of the file; none when it is missing, empty or unreadable.
std::optional<std::string> read_end(const fs::path& file, std::size_t want, bool& started_inside) {
  auto fd = util::open_regular_file(file);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || st.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t n = std::min(want, size);
  started_inside = size > want;
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd->get(), bytes.data() + got, n - got, static_cast<off_t>(size - n + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;  // the file shrank meanwhile
    got += static_cast<std::size_t>(r);
  }
  bytes.resize(got);
  return bytes;
}

// The file's last lines, at most `line_budget`, joined with line feeds.
Piece tail_of(const fs::path& file, std::size_t line_budget, std::size_t byte_budget) {
  bool started_inside = false;
  auto bytes = read_end(file, byte_budget, started_inside);
  if (!bytes) return {};
  std::string text = util::utf8_lossy(*bytes);
  std::string_view rest(text);
  if (started_inside) {
    // The first line was cut by the budget.
    const auto lf = rest.find('\n');
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  // A line feed ends a line; walking back from the end, nothing before the wanted
  // lines is split.
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  std::vector<std::string_view> lines;
  std::size_t end = rest.size();
  while (lines.size() < line_budget) {
    const auto lf = end == 0 ? std::string_view::npos : rest.rfind('\n', end - 1);
    const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
    std::string_view line = rest.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    end = lf;
  }
  Piece piece;
  piece.lines = lines.size();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it != lines.rbegin()) piece.text += '\n';
    piece.text.append(*it);
  }
  return piece;
}

}  // namespace

std::string read_log_tail(const fs::path& data_root, std::size_t line_budget, std::size_t byte_budget) {
  const fs::path newest = data_root / contract::data_files::kSidecarLog;
  std::vector<std::string> kept;  // newest first
  for (int generation = 0; generation <= kLogRotations; ++generation) {
    if (line_budget == 0 || byte_budget == 0) break;
    const fs::path file =
        generation == 0 ? newest : fs::path(fmt::format("{}.{}", newest.string(), generation));
    Piece piece = tail_of(file, line_budget, byte_budget);
    if (piece.text.empty()) continue;
    const std::size_t length = piece.text.size();
    kept.push_back(std::move(piece.text));
    if (length >= byte_budget || piece.lines >= line_budget) break;
    byte_budget -= length;
    line_budget -= piece.lines;
  }
  std::string out;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it != kept.rbegin()) out += '\n';
    out += *it;
  }
  return out;
}

}  // namespace bug_report
