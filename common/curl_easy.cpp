/*
 * Creates libcurl handles, grows header lists and receives response bodies. The two write
 * callbacks get their target through a user pointer, so that object must outlive the transfer.
 * LineSplitter keeps an unfinished line in partial_ from one feed to the next; call finish after
 * the last feed, and once over_ is set both refuse.
 */
#include "common/curl_easy.hpp"

#include <mutex>

namespace util::curl {

Easy new_easy() {
  static std::once_flag once;
  // Threads that race for the first handle wait here until the global set-up is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return Easy(curl_easy_init());
}

bool append_header(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  // On success the old head is part of the grown list, which now owns it.
  (void)list.release();
  list.reset(grown);
  return true;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace util::curl

namespace util::curl {

std::size_t append_bounded(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<BoundedBody*>(user);
  const std::size_t n = size * count;
  // Subtracting avoids an overflowing sum, and text never grows past limit here. With a limit of
  // 10 and 8 bytes held, 2 more fit and 3 are refused.
  if (n > body->limit - body->text.size()) {
    body->over = true;
    return 0;
  }
  body->text.append(data, n);
  return n;
}

void LineSplitter::hand_on(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  handler_(line);
}

bool LineSplitter::feed(std::string_view data) {
  if (over_) return false;
  while (!data.empty()) {
    const auto end = data.find('\n');
    const std::string_view piece = data.substr(0, end);
    // A "\r" still counts here, as hand_on removes it later: with a limit of 5, "abcd\r" passes
    // and "abcde\r" does not.
    if (piece.size() > limit_ - partial_.size()) {
      over_ = true;
      partial_.clear();
      partial_.shrink_to_fit();
      return false;
    }
    if (end == std::string_view::npos) {
      partial_.append(piece);
      return true;
    }
    // A line that arrived whole in this piece is handed on without a copy.
    if (partial_.empty()) {
      hand_on(piece);
    } else {
      partial_.append(piece);
      hand_on(partial_);
      partial_.clear();
    }
    data.remove_prefix(end + 1);
  }
  return true;
}

bool LineSplitter::finish() {
  if (over_) return false;
  // A body that ended in "\n" left partial_ empty, so no extra empty line is handed on.
  if (!partial_.empty()) hand_on(partial_);
  partial_.clear();
  return true;
}

}  // namespace util::curl
