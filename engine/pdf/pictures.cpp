/*
 * Finds the pictures on a rendered PDF page and keeps each as an image file. A coarse render
 * becomes a map of dark cells; the cells under the page's words are cleared, what remains is
 * grouped into boxes, and a box handed to the store is rendered again at a finer resolution and
 * saved. Boxes are in page points throughout, so the two renders need not share a resolution.
 * Finding regions keeps no state, while the store remembers its files and a hash of their pixels,
 * so a picture that repeats gets the id it already has.
 */
#include "engine/pdf/pictures.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <sodium.h>
#include <string>
#include <unordered_set>

namespace engine::pdf {

namespace {

// The ink map's resolution: 2-point cells find any picture worth carrying and keep a
// long book's extra rendering cheap.
constexpr double kGridDpi = 36;
// The most cells a page's ink map has: 16 MB of rendering, an A0 sheet at full resolution.
constexpr double kMaxGridCells = 4'000'000;
// Darker than this in every channel's minimum is ink; lighter tints are paper.
constexpr int kInkBelow = 224;
// A picture's resolution in the book, and the most pixels on its long side.
constexpr double kPictureDpi = 150;
constexpr double kMaxPictureSide = 2400;
// More colours than this is a photograph, kept as JPEG.
constexpr std::size_t kPhotoColours = 4096;

// Reads four bytes per pixel with no bounds check, so callers first make sure the image is argb32.
// Rows are stepped by bytes_per_row, which may be more than width * 4.
std::uint32_t pixel(const poppler::image& img, int x, int y) {
  std::uint32_t px;
  std::memcpy(&px, img.const_data() + static_cast<std::ptrdiff_t>(y) * img.bytes_per_row() + x * 4, 4);
  return px;
}

// Strict comparisons: boxes that merely share an edge do not overlap.
bool overlaps(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Each cell of `mask` set when any cell within `r` along one axis is.
std::vector<std::uint8_t> spread(const std::vector<std::uint8_t>& mask, int w, int h, int r, bool across) {
  std::vector<std::uint8_t> out(mask.size(), 0);
  const int lines = across ? h : w, length = across ? w : h;
  for (int l = 0; l < lines; ++l) {
    const auto at = [&](int i) -> std::size_t {
      return across ? static_cast<std::size_t>(l) * w + i : static_cast<std::size_t>(i) * w + l;
    };
    // The window slides, so the cost does not grow with r. With r = 1, the row 0 0 1 0 0 comes out
    // as 0 1 1 1 0.
    int count = 0;  // set cells in the window [i - r, i + r]
    for (int i = 0; i < std::min(r, length); ++i) count += mask[at(i)];
    for (int i = 0; i < length; ++i) {
      if (i + r < length) count += mask[at(i + r)];
      if (i - r - 1 >= 0) count -= mask[at(i - r - 1)];
      out[at(i)] = count > 0;
    }
  }
  return out;
}

}  // namespace

std::vector<Box> find_picture_regions(const InkGrid& grid, std::span<const Box> words) {
  const int w = grid.width, h = grid.height;
  // Beyond rejecting a malformed grid, this keeps limit - 1 in cell_of from going negative, which
  // std::clamp does not allow.
  if (w <= 0 || h <= 0 || grid.ink.size() != static_cast<std::size_t>(w) * h) return {};
  const auto cell_of = [&](double points, int limit) {
    return std::clamp(static_cast<int>(std::floor(points / grid.cell)), 0, limit - 1);
  };

  // Ink outside the words (with a point's room for glyphs that overhang their box).
  std::vector<std::uint8_t> ink = grid.ink;
  for (const Box& word : words) {
    // With 2-point cells, a word from 10 to 20 points clears rows 4 to 10: floor(9 / 2) to
    // floor(21 / 2).
    for (int y = cell_of(word.top - 1, h); y <= cell_of(word.bottom + 1, h); ++y)
      for (int x = cell_of(word.left - 1, w); x <= cell_of(word.right + 1, w); ++x)
        ink[static_cast<std::size_t>(y) * w + x] = 0;
  }

  // Parts of one drawing a little apart are joined by spreading the ink by half the gap.
  const int r = static_cast<int>(std::ceil(kPictureJoin / 2 / grid.cell));
  // Spreading across and then down turns each ink cell into a square reaching r cells every way,
  // so parts up to 2r empty cells apart become neighbours.
  const auto joined = spread(spread(ink, w, h, r, true), w, h, r, false);
  std::vector<int> label(joined.size(), -1);
  std::vector<Box> regions;
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < joined.size(); ++start) {
    if (!joined[start] || label[start] >= 0) continue;
    const int id = static_cast<int>(regions.size());
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    stack.assign(1, start);
    // A cell is labelled when it is pushed, not when it is popped, so it enters the stack once.
    label[start] = id;
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
      // The flood runs over the joined cells, but only real ink widens the bounds; otherwise every
      // box would be r cells too large on each side.
      if (ink[i]) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      const std::pair<int, int> next[] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& [nx, ny] : next) {
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const std::size_t n = static_cast<std::size_t>(ny) * w + nx;
        if (joined[n] && label[n] < 0) label[n] = id, stack.push_back(n);
      }
    }
    // The + 1 takes in the last cell's far edge: columns 3 to 5 of 2-point cells span 6 to 12
    // points. One box is pushed per label, which keeps id equal to the index.
    regions.push_back(x1 < 0 ? Box{} : Box{x0 * grid.cell, y0 * grid.cell, (x1 + 1) * grid.cell, (y1 + 1) * grid.cell});
  }

  // A frame around a drawing and the drawing inside are one picture.
  for (bool merged = true; merged;) {
    // A merged box may now reach one it was already compared with, so the search starts over after
    // each merge. Every merge removes a region, so the loop ends.
    merged = false;
    for (std::size_t a = 0; a < regions.size() && !merged; ++a)
      for (std::size_t b = a + 1; b < regions.size() && !merged; ++b) {
        if (regions[a].width() <= 0 || regions[b].width() <= 0 || !overlaps(regions[a], regions[b])) continue;
        Box& into = regions[a];
        const Box& other = regions[b];
        into = {std::min(into.left, other.left), std::min(into.top, other.top), std::max(into.right, other.right),
                std::max(into.bottom, other.bottom)};
        regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(b));
        merged = true;
      }
  }

  std::vector<Box> out;
  for (const Box& region : regions) {
    // Size is judged after merging, so small parts that overlap count together.
    if (region.width() < kMinPictureSide || region.height() < kMinPictureSide) continue;
    double text_area = 0;
    for (const Box& word : words) {
      const Box inside{std::max(word.left, region.left), std::max(word.top, region.top),
                       std::min(word.right, region.right), std::min(word.bottom, region.bottom)};
      if (inside.width() > 0 && inside.height() > 0) text_area += inside.width() * inside.height();
    }
    // A region largely covered by words, such as a framed paragraph, is text and not a picture.
    if (text_area > kMaxTextShare * region.width() * region.height()) continue;
    out.push_back(region);
  }
  std::ranges::sort(out, {}, &Box::top);
  return out;
}

InkGrid ink_grid(const poppler::page& page) {
  // A poster-sized page gets coarser cells rather than a render of gigabytes.
  const poppler::rectf rect = page.page_rect();
  const double area = std::max(rect.width() * rect.height(), 1.0);
  // Cells number area * (dpi / 72)². A page of 8000 by 8000 points gets 72 * sqrt(4,000,000 /
  // 64,000,000) = 18 dpi, hence 4-point cells, 2000 by 2000 of them.
  const double dpi = std::min(kGridDpi, 72 * std::sqrt(kMaxGridCells / area));
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_argb32);
  const poppler::image img = renderer.render_page(&page, dpi, dpi);
  InkGrid grid;
  if (!img.is_valid() || img.format() != poppler::image::format_argb32) return grid;
  grid.width = img.width();
  grid.height = img.height();
  grid.cell = 72 / dpi;
  grid.ink.resize(static_cast<std::size_t>(grid.width) * grid.height);
  for (int y = 0; y < grid.height; ++y)
    for (int x = 0; x < grid.width; ++x) {
      const std::uint32_t px = pixel(img, x, y);
      // The lowest channel decides, so a bright but saturated yellow (255, 255, 0) is ink, while a
      // pale tint (240, 240, 230) is paper.
      const int darkest = std::min({(px >> 16) & 0xff, (px >> 8) & 0xff, px & 0xff});
      grid.ink[static_cast<std::size_t>(y) * grid.width + x] = darkest < kInkBelow;
    }
  return grid;
}

// Answers the picture's id, its index in files_, or nullopt when the region covers no pixels, or
// rendering or saving fails.
std::optional<int> PictureStore::add(const poppler::page& page, const Box& region) {
  const double longest = std::max(region.width(), region.height());
  // Pixels per point. A side of 2304 points gets 2400 / 2304, about 75 dpi in place of 150.
  const double scale = std::min(kPictureDpi / 72, kMaxPictureSide / std::max(longest, 1.0));
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_render_hint(poppler::page_renderer::antialiasing);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
  // The start rounds down and the end up, so pixels partly covered at the edges are kept.
  const int x = static_cast<int>(std::floor(std::max(region.left, 0.0) * scale));
  const int y = static_cast<int>(std::floor(std::max(region.top, 0.0) * scale));
  const int w = static_cast<int>(std::ceil(region.right * scale)) - x;
  const int h = static_cast<int>(std::ceil(region.bottom * scale)) - y;
  if (w <= 0 || h <= 0) return std::nullopt;
  const poppler::image img = renderer.render_page(&page, 72 * scale, 72 * scale, x, y, w, h);
  if (!img.is_valid() || img.format() != poppler::image::format_argb32) return std::nullopt;

  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  // The dimensions are hashed too, since the same bytes could form images of different shapes.
  // Rows go in one by one to leave out any padding at their ends.
  const int size[2] = {img.width(), img.height()};
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(size), sizeof size);
  for (int py = 0; py < img.height(); ++py)
    crypto_generichash_update(&state,
                              reinterpret_cast<const unsigned char*>(img.const_data()) +
                                  static_cast<std::ptrdiff_t>(py) * img.bytes_per_row(),
                              static_cast<unsigned long long>(img.width()) * 4);
  std::string digest(crypto_generichash_BYTES, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
  // Returning here spares a known picture the colour count and a second file.
  if (const auto known = by_pixels_.find(digest); known != by_pixels_.end()) return known->second;

  std::unordered_set<std::uint32_t> colours;
  // Counting stops at the first colour past the limit, so a photograph seldom needs a full scan.
  for (int py = 0; py < img.height() && colours.size() <= kPhotoColours; ++py)
    for (int px = 0; px < img.width() && colours.size() <= kPhotoColours; ++px) colours.insert(pixel(img, px, py));
  static const bool jpeg = [] {
    const auto formats = poppler::image::supported_image_formats();
    return std::ranges::find(formats, std::string("jpeg")) != formats.end();
  }();
  const bool photo = jpeg && colours.size() > kPhotoColours;
  const int id = static_cast<int>(files_.size());
  PictureFile file{photo ? "image/jpeg" : "image/png", photo ? "jpg" : "png", {}};
  file.path = folder_ / (std::to_string(id + 1) + "." + file.extension);
  std::error_code ec;
  // file_size sets ec, so it has to run before ec is tested. A failed or empty file is removed.
  if (!img.save(file.path.string(), photo ? "jpeg" : "png") || std::filesystem::file_size(file.path, ec) == 0 || ec) {
    std::filesystem::remove(file.path, ec);
    return std::nullopt;
  }
  // Recorded only once the file is written, so a failure uses up no id and a later try can still
  // succeed.
  files_.push_back(std::move(file));
  by_pixels_.emplace(std::move(digest), id);
  return id;
}

}  // namespace engine::pdf
