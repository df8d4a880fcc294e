/*
 * Finds, installs and starts a newer version of the program. check fetches the manifest and
 * read_manifest turns it into an Offer; install_layout works out where the running program lies;
 * download_and_install takes both, and relaunch can then start the program path it returns. The
 * work happens in a Staging folder inside the install root, so that finished pieces move into
 * place by rename and a return at any point cleans up the rest. The manifest and package transfers
 * share https_only for their setup and transfer_error for their messages.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/curl_easy.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/zip.hpp"
#include "config/app_config.hpp"
#include "feeds/news.hpp"
#include "feeds/service.hpp"
#include "updater/minisign.hpp"

namespace updater {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

constexpr std::size_t kMaxManifestBytes = 1u << 20;
constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;
constexpr std::string_view kProgram = "tarno";
constexpr std::string_view kEngine = "tarno-sidecar";
constexpr std::string_view kCurrentLink = "tarno-current";

// An absent member and one of another type look the same; the caller decides whether that is an
// error (version, url, signature) or acceptable (notes, pub_date).
std::optional<std::string> text_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A version that can name a folder: no separator, no dot first.
bool folder_safe(std::string_view version) {
  // The name ends up in paths that are created and removed as whole trees, so it must stay one
  // path component: "0.5.0+b1" passes, "../x" fails on its first character and "a/b" on the slash.
  if (version.empty() || version.size() > 64 || version.front() == '.') return false;
  return std::ranges::all_of(version, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '+' || c == '_';
  });
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Sets up a GET that may use https only, before and after any redirect.
void https_only(CURL* c, const std::string& url, const std::string& agent, const Network& network) {
  // libcurl copies the strings it is given, so they need not outlive this call.
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(network.connect_timeout.count()));
  // A stalled transfer ends; a slow but moving one may take its time.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit above: less than 1 byte per second for 60 seconds ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // A status of 400 or above fails the transfer, so an error page is not taken for a manifest or
  // package. transfer_error reads the status from the handle.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  if (network.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, network.ca_file->c_str());
}

std::string transfer_error(CURL* c, CURLcode code, const std::string& url) {
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    // A refused redirect leaves its target as the address the transfer ended at.
    char* target = nullptr;
    // The address belongs to the handle, so this has to run before the handle is freed; the
    // formatted message holds its own copy.
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &target);
    if (target && url != target) return fmt::format("{} redirects to {}, which is not https", url, target);
    return fmt::format("{} is not an https address", url);
  }
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return fmt::format("{} answered HTTP {}", url, status);
  }
  return fmt::format("{}: {}", url, curl_easy_strerror(code));
}

// A private folder beside the install, removed with all it holds.
class Staging {
 public:
  static std::expected<Staging, std::string> create(const fs::path& root) {
    // mkdtemp replaces the X's in place and creates the folder for this user alone. It lies under
    // `root` because a rename cannot cross file systems.
    std::string pattern = (root / ".tarno-update-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return std::unexpected(fmt::format("cannot write in {}: {}", root.string(),
                                                                     errno_text(errno)));
    return Staging(fs::path(pattern));
  }
  // The source's path must end up empty, or its destructor would delete the folder the new object
  // still uses.
  Staging(Staging&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Staging& operator=(Staging&&) = delete;
  ~Staging() {
    // With the error code, a failed removal is ignored instead of thrown out of the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// State shared by fetch_package and its libcurl callback. libcurl reports a stopped callback only
// as a write error, so `over` and `write_failed` keep the real reason.
struct Download {
  int fd = -1;
  std::uint64_t received = 0;
  bool started = false;
  bool over = false;
  bool write_failed = false;
  CURL* curl = nullptr;
  const Progress* progress = nullptr;
};

// Reports the start once. It waits for the first body bytes, when the headers and thus the length
// are known; fetch_package calls it again for a package with an empty body.
void announce_start(Download& d) {
  if (d.started) return;
  d.started = true;
  curl_off_t length = -1;
  // libcurl gives -1 for an unknown length, which is passed on as nullopt.
  curl_easy_getinfo(d.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (d.progress->started)
    d.progress->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

std::size_t write_package(char* data, std::size_t size, std::size_t count, void* user) {
  auto& d = *static_cast<Download*>(user);
  const std::size_t n = size * count;
  announce_start(d);
  // Tested before writing, so the file never grows past the limit: exactly 1 GiB is accepted, one
  // byte more is not. Returning 0 for a non-empty piece makes libcurl abort.
  if (d.received + n > kMaxPackageBytes) {
    d.over = true;
    return 0;
  }
  for (std::size_t done = 0; done < n;) {
    // write may take only a part. If 600 of 1000 bytes go out, the next round starts at data + 600
    // with 400 left; an interrupted call is simply repeated.
    const ssize_t w = ::write(d.fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      d.write_failed = true;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  d.received += n;
  if (d.progress->chunk) d.progress->chunk(n);
  return n;
}

std::expected<void, std::string> fetch_package(const std::string& url, const fs::path& file, const Network& network,
                                               const Progress& progress) {
  if (!url.starts_with("https://")) return std::unexpected(fmt::format("{} is not an https address", url));
  // O_EXCL and O_NOFOLLOW insist on a new file, so nothing already there is opened or followed.
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot write {}: {}", file.string(), errno_text(errno)));
  util::curl::Easy curl = util::curl::new_easy();
  if (!curl) {
    ::close(fd);
    return std::unexpected(std::string("the download cannot start"));
  }
  CURL* c = curl.get();
  const std::string agent = feeds::user_agent(network.user_agent_version);
  https_only(c, url, agent, network);
  Download d{.fd = fd, .curl = c, .progress = &progress};
  // Larger pieces: a progress event for each is sent on to the page.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_package);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
  const CURLcode code = curl_easy_perform(c);
  // Flushed before closing, since fsync needs the open descriptor. A failure counts only after a
  // complete transfer; otherwise the transfer's own error says more.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  // The callback's flags come before `code`, which would only say that writing failed.
  if (d.over) return std::unexpected(fmt::format("the package is larger than {} bytes", kMaxPackageBytes));
  if (d.write_failed || (code == CURLE_OK && !synced))
    return std::unexpected(fmt::format("cannot write {}", file.string()));
  if (code != CURLE_OK) return std::unexpected(transfer_error(c, code, url));
  // Keeps the order started, chunks, finished even when no byte arrived. At `finished` the package
  // is merely downloaded; the signature check and the install are still to come.
  announce_start(d);
  if (progress.finished) progress.finished();
  return {};
}

std::expected<void, std::string> write_program(const fs::path& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return std::unexpected(fmt::format("cannot write {}: {}", file.string(), errno_text(errno)));
  // The umask can take bits from the mode given to open, so fchmod sets 0755 outright. The chain
  // stops at the first failure.
  bool ok = util::write_fully(fd, bytes).has_value() && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  // close stands first, so the descriptor is released even when an earlier step failed, and its
  // own error still counts.
  ok = ::close(fd) == 0 && ok;
  if (!ok) return std::unexpected(fmt::format("cannot write {}", file.string()));
  return {};
}

// Both programs out of the verified package into `folder`. The package holds exactly
// these two entries.
std::expected<void, std::string> unpack(const fs::path& package, const fs::path& folder) {
  auto zip = util::ZipReader::open(package);
  if (!zip) return std::unexpected(zip.error());
  // All names are compared with this set before the folder is made; the loop further down finds a
  // missing one. A failure halfway leaves files in `folder`, which download_and_install places
  // inside its staging folder.
  const std::set<std::string, std::less<>> wanted{std::string(kProgram), std::string(kEngine)};
  for (const auto& name : zip->names())
    if (!wanted.contains(name)) return std::unexpected(fmt::format("the package holds an unexpected entry {}", name));
  if (::mkdir(folder.c_str(), 0755) != 0)
    return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), errno_text(errno)));
  for (const auto& name : wanted) {
    if (!zip->contains(name)) return std::unexpected(fmt::format("the package lacks {}", name));
    auto bytes = zip->read(name, kMaxPackageBytes);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto written = write_program(folder / name, *bytes); !written) return written;
  }
  return {};
}

// Points the link at `link` to `target`, replacing it in one rename.
std::expected<void, std::string> turn_link(const fs::path& link, const fs::path& target, const fs::path& scratch) {
  std::error_code ec;
  // A scratch link left by an interrupted run would make create_symlink fail.
  fs::remove(scratch, ec);
  fs::create_symlink(target, scratch, ec);
  // rename swaps the link in one step, so `link` is at no moment missing. `scratch` must lie on
  // the same file system.
  if (!ec) fs::rename(scratch, link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(scratch, ignored);
    return std::unexpected(fmt::format("cannot point {} to {}: {}", link.string(), target.string(), ec.message()));
  }
  return {};
}

}  // namespace

// Chosen when the program is built, so it names the build's architecture: a 32-bit build on a
// 64-bit machine asks for the i686 package.
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

std::expected<std::optional<Offer>, std::string> read_manifest(std::string_view text,
                                                                std::string_view running_version) {
  // Without exceptions, broken JSON comes back as a discarded value, which is tested below.
  const json doc = json::parse(text, nullptr, false);
  const std::string unreadable = "the update manifest is not readable";
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(unreadable);
  Offer offer;
  auto version = text_member(doc, "version");
  if (!version) return std::unexpected(unreadable);
  offer.version = *version;
  auto order = news::version_cmp(offer.version, running_version);
  // A version must be both comparable and usable as a folder name, since download_and_install
  // builds "tarno-<version>" from it.
  if (!order || !folder_safe(offer.version))
    return std::unexpected(fmt::format("the update manifest offers an unreadable version {}", offer.version));
  offer.notes = text_member(doc, "notes");
  offer.date = text_member(doc, "pub_date");
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return std::unexpected(unreadable);
  auto mine = platforms->find(std::string(platform_key()));
  if (mine == platforms->end()) return std::unexpected(fmt::format("the update manifest has no {} package",
                                                                   platform_key()));
  if (!mine->is_object()) return std::unexpected(unreadable);
  auto url = text_member(*mine, "url");
  auto signature = text_member(*mine, "signature");
  if (!url || !signature) return std::unexpected(unreadable);
  offer.url = *url;
  offer.signature = *signature;
  // Decided last, so that a manifest with missing parts is an error even when its version is not
  // newer. An equal or older version gives an empty optional, which means there is nothing to
  // install.
  if (*order <= 0) return std::optional<Offer>();
  return std::optional<Offer>(std::move(offer));
}

std::expected<std::optional<Offer>, std::string> check(const std::string& url, std::string_view running_version,
                                                       const Network& network) {
  util::curl::Easy curl = util::curl::new_easy();
  if (!curl) return std::unexpected(std::string("the check cannot start"));
  CURL* c = curl.get();
  const std::string agent = feeds::user_agent(network.user_agent_version);
  https_only(c, url, agent, network);
  // The manifest is small, so the whole request is capped at 60 seconds; the package download has
  // no such cap, only the stall limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  util::curl::BoundedBody body{kMaxManifestBytes, {}, false};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, util::curl::append_bounded);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(c);
  // Tested before `code`, because an overrun also ends the transfer with an error and would
  // otherwise be reported less clearly.
  if (body.over) return std::unexpected(std::string("the update manifest is too large"));
  if (code != CURLE_OK) return std::unexpected(transfer_error(c, code, url));
  return read_manifest(body.text, running_version);
}

std::expected<InstallLayout, std::string> install_layout(const fs::path& exe) {
  const fs::path dir = exe.parent_path();
  const std::string name = dir.filename().string();
  // /usr/local is `cmake --install`'s own prefix; the rest of /usr is the package manager's.
  const bool system = (dir == "/usr" || dir.string().starts_with("/usr/")) && !dir.string().starts_with("/usr/local/");
  if (system)
    return std::unexpected(
        std::string("Tarno was installed by the system's package manager; update it through the package manager"));
  std::error_code ec;
  // The folder's name and the engine beside the program mark an install: "tarno" or "tarno-0.5.0"
  // fits, while a build folder of another name is refused.
  const bool ours = exe.is_absolute() && exe.filename() == kProgram &&
                    (name == kProgram || name.starts_with(std::string(kProgram) + "-")) &&
                    fs::is_regular_file(dir / kEngine, ec);
  if (!ours) return std::unexpected(fmt::format("{} is not an install that Tarno can update itself", dir.string()));
  InstallLayout out;
  out.program_dir = dir;
  out.root = dir.parent_path();
  out.current_link = out.root / kCurrentLink;
  // "<prefix>/<libdir>" holds the program folders; the launcher lies in "<prefix>/<bindir>".
  fs::path prefix = out.root;
  const fs::path libdir(config::kInstallLibDir);
  bool matches = true;
  // Strips the library folder from the root, last component first. With "lib/a" and root
  // "/opt/t/lib/a" it compares "a", then "lib", and leaves "/opt/t". After a mismatch the prefix
  // is not used.
  for (auto it = libdir.end(); it != libdir.begin();) {
    --it;
    if (prefix.filename() != *it) matches = false;
    prefix = prefix.parent_path();
  }
  if (matches) {
    const fs::path launcher = prefix / config::kInstallBinDir / kProgram;
    // Only a symlink is taken as the launcher; an ordinary file there is left alone and the update
    // turns just the current link.
    if (fs::is_symlink(launcher, ec)) out.launcher = launcher;
  }
  // Creating and renaming entries needs write permission on the folder, not on the files, so the
  // launcher's folder is tested as well.
  const auto writable = [](const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; };
  if (!writable(out.root) || (out.launcher && !writable(out.launcher->parent_path())))
    return std::unexpected(fmt::format(
        "the install folder {} is not writable; update Tarno the way it was installed", out.root.string()));
  return out;
}

std::expected<Installed, std::string> download_and_install(const Offer& offer, const InstallLayout& layout,
                                                           std::string_view public_key, const Network& network,
                                                           const Progress& progress) {
  // Repeated here because an Offer is a plain struct that need not come from read_manifest, and
  // `target` is removed as a whole tree below.
  if (!folder_safe(offer.version))
    return std::unexpected(fmt::format("the offered version {} cannot name a folder", offer.version));
  const std::string folder_name = fmt::format("{}-{}", kProgram, offer.version);
  const fs::path target = layout.root / folder_name;
  std::error_code ec;
  const fs::path current_target = fs::read_symlink(layout.current_link, ec);
  // Protects the folders in use, since an existing `target` is deleted later. The link holds a
  // bare folder name, hence the comparison with folder_name; on a first update there is no link,
  // and `ec` skips that half.
  if (target == layout.program_dir || (!ec && current_target == folder_name))
    return std::unexpected(fmt::format("version {} is already installed; restart Tarno to use it", offer.version));

  auto staging = Staging::create(layout.root);
  if (!staging) return std::unexpected(staging.error());
  const fs::path package = staging->path() / "package.zip";
  if (auto fetched = fetch_package(offer.url, package, network, progress); !fetched)
    return std::unexpected(fetched.error());
  // Nothing of the package is looked into before its signature holds.
  if (auto verified = verify_file(package, public_key, offer.signature); !verified)
    return std::unexpected(verified.error());
  // Unpacked inside the staging folder, so that the versioned folder appears complete or not at
  // all.
  const fs::path unpacked = staging->path() / folder_name;
  if (auto done = unpack(package, unpacked); !done) return std::unexpected(done.error());

  // A folder of this version left by an interrupted update is not in use.
  fs::remove_all(target, ec);
  // Also covers a failed removal above: a folder that still holds files cannot be replaced by
  // rename.
  fs::rename(unpacked, target, ec);
  if (ec) return std::unexpected(fmt::format("cannot move {} into place: {}", target.string(), ec.message()));
  const auto undo_folder = [&] {
    std::error_code ignored;
    fs::remove_all(target, ignored);
  };

  // Exactly one rename switches: the current link once the launcher goes through it, the
  // launcher on the first update (the link is new then and nothing uses it yet).
  const bool first = !fs::is_symlink(layout.current_link, ec);
  // Remembered so that the link can be turned back if the launcher cannot be changed.
  const fs::path previous = first ? fs::path() : fs::read_symlink(layout.current_link, ec);
  // The link stores the bare name "tarno-0.5.0", which is resolved from the folder the link lies
  // in.
  if (auto turned = turn_link(layout.current_link, folder_name, staging->path() / "current"); !turned) {
    undo_folder();
    return std::unexpected(turned.error());
  }
  if (layout.launcher) {
    // With root "/p/lib" and launcher "/p/bin/tarno" this is "../lib/tarno-current/tarno". Later
    // updates find the launcher already reading so and leave it as it is.
    const fs::path through = layout.root.lexically_relative(layout.launcher->parent_path()) / kCurrentLink / kProgram;
    if (fs::read_symlink(*layout.launcher, ec) != through) {
      // Lies beside the launcher and not in staging, as the two folders may be on different file
      // systems.
      const fs::path scratch = layout.launcher->parent_path() / ".tarno-launcher.tmp";
      if (auto turned = turn_link(*layout.launcher, through, scratch); !turned) {
        std::error_code ignored;
        // The current link is put back or removed before the new folder is deleted, so that it
        // does not point to a folder that is gone.
        if (first) fs::remove(layout.current_link, ignored);
        else (void)turn_link(layout.current_link, previous, staging->path() / "current");
        undo_folder();
        return std::unexpected(turned.error());
      }
    }
  }
  return Installed{layout.current_link / kProgram};
}

std::string relaunch(const fs::path& program) {
  std::vector<std::string> args{program.string()};
  // The kernel lists the arguments separated by zero bytes, so empty ones survive the split. The
  // first is dropped in favour of `program`; if the file cannot be opened, the program starts
  // without arguments.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  for (bool first = true; std::getline(in, arg, '\0'); first = false)
    if (!first) args.push_back(arg);
  std::vector<char*> argv;
  // Filled only once `args` is complete: a growing vector moves its strings and would leave these
  // pointers dangling.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv discards this process's memory, and with it any stdio output still buffered.
  std::fflush(nullptr);
  ::execv(argv.front(), argv.data());
  return fmt::format("cannot start {}: {}", program.string(), errno_text(errno));
}

}  // namespace updater
