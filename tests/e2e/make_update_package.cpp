// Makes an update package as the service offers it: the two programs at the root of a
// zip. make_update_package <out.zip> <tarno> <tarno-sidecar>
#include <cstdio>

#include "common/zip.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_update_package <out.zip> <tarno> <tarno-sidecar>\n");
    return 2;
  }
  auto zip = util::ZipWriter::create(argv[1]);
  if (!zip) {
    std::fprintf(stderr, "%s\n", zip.error().c_str());
    return 1;
  }
  for (auto [name, file] : {std::pair{"tarno", argv[2]}, std::pair{"tarno-sidecar", argv[3]}}) {
    if (auto added = zip->add_file(name, file); !added) {
      std::fprintf(stderr, "%s\n", added.error().c_str());
      return 1;
    }
  }
  if (auto closed = zip->close(); !closed) {
    std::fprintf(stderr, "%s\n", closed.error().c_str());
    return 1;
  }
  return 0;
}
