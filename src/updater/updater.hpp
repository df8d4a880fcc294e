#pragma once
// Updates of a user-writable install: the manifest check, and the download, signature
// check and install of the offered package.
//
// The manifest and the package come over https only; a redirect may not leave it. The
// package is a zip holding `tarno` and `tarno-sidecar`. It is checked against its
// minisign signature when it lies complete on disk, before anything is unpacked, and
// nothing from it runs before that. An install made by `cmake --install` into a folder
// the user may write is updated by unpacking both programs into a versioned folder
// beside the installed one ("lib/tarno-0.5.0") and turning the link "lib/tarno-current"
// to it; the launcher link "bin/tarno" is pointed through that link on the first update.
// Every rename is atomic, and a failure before the turn leaves the install as it was.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

// The manifest key of the packages for this machine.
std::string_view platform_key();

struct Offer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// The manifest as the service publishes it. A manifest without this machine's platform
// is an error, not "up to date": nothing in it could be installed here.
std::expected<std::optional<Offer>, std::string> read_manifest(std::string_view text, std::string_view running_version);

struct Network {
  std::string_view user_agent_version;
  std::optional<std::string> ca_file;  // an extra trusted root, tests only
  std::chrono::seconds connect_timeout{15};
};

// Fetches and reads the manifest at `url` (https only).
std::expected<std::optional<Offer>, std::string> check(const std::string& url, std::string_view running_version,
                                                       const Network& network);

// Where the running program lies and where an update goes.
struct InstallLayout {
  std::filesystem::path root;           // "<prefix>/lib": the program folders lie here
  std::filesystem::path program_dir;    // the folder of the running tarno
  std::filesystem::path current_link;   // root/"tarno-current"
  std::optional<std::filesystem::path> launcher;  // "<prefix>/bin/tarno" when it is there
};

// The layout around `exe` (the running program, links resolved), or why it cannot be
// updated in place: a system install, a folder the user may not write, a build tree.
std::expected<InstallLayout, std::string> install_layout(const std::filesystem::path& exe);

// What the page is told while the package arrives.
struct Progress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
  std::function<void()> finished;
};

struct Installed {
  std::filesystem::path program;  // the new tarno, through the current link
};

// Downloads the offered package into a private folder beside the install, checks it
// against `public_key` (base64 of the minisign key file) and installs it. The error is
// the text for "Install failed: …"; nothing was replaced then.
std::expected<Installed, std::string> download_and_install(const Offer& offer, const InstallLayout& layout,
                                                           std::string_view public_key, const Network& network,
                                                           const Progress& progress);

// Replaces this process with `program`, given the arguments this process was started
// with. Returns only when that fails, with the reason.
std::string relaunch(const std::filesystem::path& program);

}  // namespace updater
