#pragma once
// The EPUB checker every book the engine writes in a test is held to.

#include <filesystem>
#include <set>
#include <string>

namespace testsupport {

// Debian's epubcheck is a jar that runs by itself only where the kernel knows jars.
inline constexpr const char* kCheckerJar = "/usr/share/java/epubcheck.jar";

// The checker's error and fatal message ids with their locations' files; `report` is
// where the checker writes its JSON report.
std::multiset<std::string> checker_errors(const std::filesystem::path& epub, const std::filesystem::path& report);

}  // namespace testsupport
