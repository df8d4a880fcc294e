#pragma once
// Pictures handed to the page inline, as "data:<type>;base64,<bytes>".

#include <string>
#include <string_view>

#include "common/base64.hpp"

namespace util {

// The media type of a picture by its name's ending, letters in any case: .png, .gif,
// .svg, .webp, .bmp, .tif/.tiff; anything else (no ending too) is taken for JPEG.
std::string_view mime_for_image(std::string_view name);

std::string data_url(std::string_view media_type, std::string_view bytes);

}  // namespace util
