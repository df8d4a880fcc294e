#pragma once
// The file paths of a drop, as the page can carry them. Paths travel to the page and
// back inside JSON text, so a path that is not UTF-8 would come back changed (and then
// name no file): such a file is refused at the drop, by a name fit only for showing.

#include <string>
#include <vector>

namespace platform {

struct DroppedPaths {
  std::vector<std::string> paths;          // local paths, UTF-8, unchanged
  std::vector<std::string> refused_names;  // base names of the files refused, for display
};

// From the URIs of a text/uri-list: local files only; anything else is left out.
DroppedPaths dropped_paths(const std::vector<std::string>& uris);

}  // namespace platform
