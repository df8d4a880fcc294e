#pragma once
// A picture file read for the page as a data URL: a picture by its name and by its
// content, and no larger than the page can carry inside its later requests.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace book_import {

inline constexpr std::string_view kNotAPicture = "that file is not a picture";
inline constexpr std::string_view kCannotReadPicture = "cannot read that picture: {}";
inline constexpr std::string_view kPictureTooLarge = "that picture is too large to include";
// A data URL of this many bytes is about 5.6 million characters on the page.
inline constexpr std::uintmax_t kMaxPictureBytes = 4ull << 20;

// The name ends (ASCII letters lower-cased) in one of the ten picture extensions.
bool is_picture_name(std::string_view name);
// By the name alone; .avif is image/avif, anything unknown image/jpeg.
std::string_view mime_for_image(std::string_view name);
// The bytes start as one of the picture formats do, or as SVG or XML text.
bool looks_like_a_picture(std::string_view bytes);

// {data_url, name}, or the error text. Blocks on the file: call it on the pool.
std::expected<nlohmann::ordered_json, std::string> read_picture_data_url(const std::string& path);

}  // namespace book_import
