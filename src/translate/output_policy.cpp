/*
 * Decides whether a requested output path may be used and turns it into the form the engine
 * receives. The path is first checked as text, then its parent folder is resolved on disk, and
 * that canonical parent is compared with the application's folders, which refuse it, and then with
 * the user's folders, which accept it. Both sides of a comparison go through realpath, so a link
 * or ".." does not make one folder look like two. The save dialog's suggestion is built from the
 * same helpers.
 */
#include "translate/output_policy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/state_db_path.hpp"

namespace translate {

namespace fs = std::filesystem;

namespace {

// realpath with a null buffer answers memory from malloc, which has to go back through free, not
// delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// realpath(3) of `path`, which must be a folder; the errno on failure.
std::expected<fs::path, int> canonical_folder(const fs::path& path) {
  if (path.empty()) return std::unexpected(ENOENT);
  const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::unexpected(errno);
  // realpath resolves plain files too, so the folder test is a step of its own: "/home/u/a.txt" as
  // a parent ends in ENOTDIR.
  struct stat st {};
  if (::stat(resolved.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  return fs::path(resolved.get());
}

// A folder that is missing or unreadable becomes none, and so drops out of the callers'
// comparisons instead of failing them.
std::optional<fs::path> canonical_or_none(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  auto c = canonical_folder(*path);
  return c ? std::optional<fs::path>(*c) : std::nullopt;
}

// The components of an absolute path the way a path library splits them: empty and
// "." components dropped, ".." kept. `starts` holds each component's offset in `text`.
struct Split {
  // Views into the text given to split, which must outlive the Split.
  std::vector<std::string_view> parts;
  std::vector<std::size_t> starts;
};

// "/home//u/./a.epub" gives the parts home, u, a.epub with the starts 1, 7, 11.
Split split(std::string_view text) {
  Split s;
  for (std::size_t at = 0; at <= text.size();) {
    // After the last '/' find answers npos, which min cuts to the end of the text; `at` then
    // becomes size + 1 and the loop ends.
    const auto end = std::min(text.find('/', at), text.size());
    const std::string_view part = text.substr(at, end - at);
    if (!part.empty() && part != ".") {
      s.parts.push_back(part);
      s.starts.push_back(at);
    }
    at = end + 1;
  }
  return s;
}

// The parent as the caller wrote it: the text before the last component, without
// trailing separators (the root stays "/").
std::string parent_text(std::string_view text, std::size_t last_start) {
  // For "/home/u/Documents/./b.epub" the cut leaves "/home/u/Documents/./", and the loop takes off
  // "/", "/." in turn until "/home/u/Documents" remains.
  std::string_view p = text.substr(0, last_start);
  while (p.size() > 1 && (p.ends_with('/') || p.ends_with("/."))) p.remove_suffix(p.ends_with('/') ? 1 : 2);
  return std::string(p);
}

// Takes the first usable line of the form KEY="value", where value starts with $HOME or is
// absolute; other lines are passed over. A missing file reads as no lines, so the caller's default
// applies.
std::optional<fs::path> xdg_user_dir(const fs::path& config, std::string_view key, const fs::path& home) {
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string_view l(line);
    l.remove_prefix(first);
    if (!l.starts_with(key) || l.substr(key.size(), 2) != "=\"") continue;
    l.remove_prefix(key.size() + 2);
    const auto close = l.find('"');
    if (close == std::string_view::npos) continue;
    std::string_view value = l.substr(0, close);
    if (value.starts_with("$HOME")) {
      // The slashes after $HOME must go: appending "/Downloads" to a path would replace home
      // instead of extending it. A bare "$HOME/" means home itself.
      value.remove_prefix(5);
      while (value.starts_with('/')) value.remove_prefix(1);
      return value.empty() ? home : home / std::string(value);
    }
    if (value.starts_with('/')) return fs::path(std::string(value));
  }
  return std::nullopt;
}

// The lossy conversion leaves valid text as it is, so a difference shows bytes that are not UTF-8.
bool valid_utf8(std::string_view text) { return util::utf8_lossy(text) == text; }

}  // namespace

std::optional<UserFolders> user_folders() {
  auto home = util::home_folder();
  if (!home || home->empty()) return std::nullopt;
  UserFolders f;
  f.home = *home;
  const char* xdg_config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as an unset or empty one is.
  const fs::path config = xdg_config && *xdg_config == '/' ? fs::path(xdg_config) : f.home / ".config";
  f.downloads = xdg_user_dir(config, "XDG_DOWNLOAD_DIR", f.home).value_or(f.home / "Downloads");
  f.documents = xdg_user_dir(config, "XDG_DOCUMENTS_DIR", f.home).value_or(f.home / "Documents");
  f.desktop = xdg_user_dir(config, "XDG_DESKTOP_DIR", f.home).value_or(f.home / "Desktop");
  return f;
}

// By component, "/home/u/Documents2" is not inside "/home/u/Documents", which a plain prefix test
// would accept. No links are followed here, so callers resolve both paths beforehand.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator of `outer`
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::expected<fs::path, std::string> validate_output_path(std::string_view path) {
  const auto fail = [&](std::string_view text) {
    return std::unexpected(fmt::format(fmt::runtime(text), path));
  };
  // The system would cut the path at a NUL and write somewhere else.
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format(fmt::runtime(kNulInPath), util::debug_quoted(path)));
  // 1-2: absolute, with a parent.
  if (!path.starts_with('/')) return fail(kNotAbsolute);
  const Split s = split(path);
  if (s.parts.empty()) return fail(kNoParent);
  const std::string parent = parent_text(path, s.starts.back());
  // 3: the parent folder, canonical.
  const auto canonical_parent = canonical_folder(parent);
  if (!canonical_parent)
    return std::unexpected(fmt::format(fmt::runtime(kParentNotAccessible), parent,
                                       util::os_error_text(canonical_parent.error())));
  // 4: a file name, as written: "…/Documents/." or a trailing "/" names the folder itself.
  const std::string_view file_name = s.parts.back();
  // split drops "." and empty ends, so for "/home/u/Documents/." the last part is "Documents"; the
  // raw text after the last '/' shows that no file was named.
  const std::string_view written_last = path.substr(path.rfind('/') + 1);
  if (file_name == ".." || written_last.empty() || written_last == "." || written_last == "..")
    return fail(kNoFilename);
  // The limit belongs to the file system of the target folder and counts bytes, not letters.
  // pathconf answers -1 on failure or without a limit; NAME_MAX stands in then.
  const long name_max = ::pathconf(canonical_parent->c_str(), _PC_NAME_MAX);
  const std::size_t longest_name = name_max > 0 ? static_cast<std::size_t>(name_max) : NAME_MAX;
  if (file_name.size() > longest_name)
    return std::unexpected(fmt::format(fmt::runtime(kNameTooLong), longest_name, path));
  // 5-6: the user's folders and the platform's base folders.
  const auto user = user_folders();
  if (!user) return std::unexpected(std::string(kNoUserDirs));
  const auto app = util::app_folder();
  if (!app) return std::unexpected(std::string(kNoBaseDirs));
  // 7: never into the application's internal state: the platform data folder, the
  // application folder, and the data folder wherever TARNO_STATE_DB moved it.
  std::vector<std::optional<fs::path>> internal = {app->parent_path(), *app};
  if (const auto db = util::state_db_path()) internal.push_back(util::data_folder(*db));
  for (const auto& folder : internal) {
    // This must run before the allowed bases are tried: home is one of them, and an application
    // folder below it would pass there.
    if (const auto c = canonical_or_none(folder); c && lies_inside(*canonical_parent, *c)) return fail(kInsideAppData);
  }
  // 8: under one of the allowed bases.
  for (const auto& base : {user->downloads, user->documents, user->desktop, std::optional<fs::path>(user->home)}) {
    // Downloads, Documents and Desktop are tried besides home because the XDG file or a link can
    // place them outside it. The answer does not depend on which base matches.
    const auto c = canonical_or_none(base);
    if (!c || !lies_inside(*canonical_parent, *c)) continue;
    // The file need not exist yet, so just its folder was resolved and the name is appended as
    // written.
    fs::path answer = *canonical_parent / std::string(file_name);
    if (!valid_utf8(answer.native())) return fail(kNotUtf8);
    // PATH_MAX includes the closing NUL, hence >= here and PATH_MAX - 1 in the message. The
    // canonical form is measured, as it can be longer than the path sent.
    if (answer.native().size() >= PATH_MAX)
      return std::unexpected(fmt::format(fmt::runtime(kPathTooLong), PATH_MAX - 1, path));
    struct stat st {};
    // A failing stat usually means that nothing has this name yet, and is no refusal; an existing
    // file is accepted as well.
    if (::stat(answer.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(kNamesFolder);
    return answer;
  }
  return fail(kOutsideAllowed);
}

// A relative path, or one whose folder cannot be resolved, comes back unchanged.
std::string usual_save_path(const std::string& default_path) {
  if (default_path.empty() || default_path.front() != '/') return default_path;
  const fs::path wanted(default_path);
  const auto parent = canonical_or_none(wanted.parent_path());
  if (!parent) return default_path;
  std::vector<std::optional<fs::path>> own;
  if (const auto app = util::app_folder()) own.push_back(*app);
  if (const auto db = util::state_db_path()) own.push_back(util::data_folder(*db));
  if (const auto temp = util::private_temp_folder()) own.push_back(*temp);
  const bool inside_own = std::ranges::any_of(own, [&](const auto& folder) {
    const auto c = canonical_or_none(folder);
    return c && lies_inside(*parent, *c);
  });
  if (!inside_own) return default_path;
  const auto user = user_folders();
  // With no folder to offer, the bare file name is left for the dialog to place.
  if (!user) return wanted.filename().string();
  const auto downloads = canonical_or_none(user->downloads);
  return ((downloads ? *downloads : user->home) / wanted.filename()).string();
}

std::expected<std::optional<std::string>, std::string> validate_optional_output_path(
    const std::optional<std::string>& path) {
  if (!path) return std::optional<std::string>();
  // An empty string is not none: it is refused with kNotAbsolute.
  auto checked = validate_output_path(*path);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return std::optional<std::string>(checked->native());
}

}  // namespace translate
