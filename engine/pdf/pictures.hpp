#pragma once
// Pictures of a PDF page. poppler's C++ interface gives no image data and no image
// positions, so the page is rendered (poppler's Splash renderer): ink that lies outside
// every word is gathered into regions, and a region large enough to be a picture, and
// not a tinted box of text, is rendered again at book resolution and carried into the
// EPUB. Drawings made of lines and shapes come out as pictures too.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace poppler {
class page;
}

namespace engine::pdf {

// In points from the page's top left.
struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
};

// Where a page is drawn on: one cell per `cell` points, 1 where anything is drawn.
struct InkGrid {
  int width = 0, height = 0;
  double cell = 1;
  std::vector<std::uint8_t> ink;
  bool at(int x, int y) const { return ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]; }
};

// A region is a picture when both its sides reach this many points.
inline constexpr double kMinPictureSide = 32;
// Ink this close together (points) belongs to one picture.
inline constexpr double kPictureJoin = 6;
// A region whose words cover more than this share of it is a tinted box of text.
inline constexpr double kMaxTextShare = 0.3;

// The picture regions of a page, top to bottom, from its ink and its words' boxes.
std::vector<Box> find_picture_regions(const InkGrid& grid, std::span<const Box> words);

// The page rendered on a grid of 2-point cells.
InkGrid ink_grid(const poppler::page& page);

struct PictureFile {
  std::string media_type;  // image/png or image/jpeg
  std::string extension;   // png or jpg
  std::filesystem::path path;
};

// The pictures of one conversion, as files in a folder of their own: a book's pictures
// never all stand in memory. A picture that many pages show (an ornament, a plate a
// scan repeats) is kept once: equal pixels, one file.
class PictureStore {
 public:
  explicit PictureStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // `region` of `page` rendered at book resolution, PNG for drawings and JPEG for photos
  // (many colours): the id of an equal picture stored before, else of a new one. None
  // when poppler cannot render it or the file cannot be written.
  std::optional<int> add(const poppler::page& page, const Box& region);
  const PictureFile& at(int id) const { return files_.at(static_cast<std::size_t>(id)); }
  std::size_t size() const { return files_.size(); }

 private:
  std::filesystem::path folder_;
  std::vector<PictureFile> files_;
  std::map<std::string, int> by_pixels_;  // digest of the rendered pixels → id
};

}  // namespace engine::pdf
