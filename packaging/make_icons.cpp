// Writes the application icon as PNG files for installation.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/context.hpp"

int main(int argc, char** argv) {
  // argc counts the program name too: two pairs make it 5, and 4 % 2 is 0.
  if (argc < 3 || (argc - 1) % 2 != 0) {
    std::fprintf(stderr, "usage: make_icons <size> <file.png> [<size> <file.png> ...]\n");
    return 2;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const int size = std::atoi(argv[i]);
    auto rgba = lib::draw_icon(size);
    // The pixbuf borrows the pixels without copying them, so rgba must outlive it. Rows are packed
    // at four bytes a pixel: 192 bytes for size 48.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                                 nullptr, nullptr);
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf, argv[i + 1], "png", &error, nullptr)) {
      std::fprintf(stderr, "cannot write %s: %s\n", argv[i + 1], error->message);
      return 1;
    }
    g_object_unref(pixbuf);
  }
  return 0;
}
