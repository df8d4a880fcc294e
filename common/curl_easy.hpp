#pragma once
// Owners of libcurl's handles and the pieces every request of both programs sets up the
// same way: a fresh easy handle after the one global init, a header list grown line by
// line, and the body collected into a string or handed on line by line, within a bound.

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace util::curl {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl's global set-up runs once, before the first handle; null when libcurl has no
// memory for one.
Easy new_easy();

// Appends `line` ("Name: value"); false, with the list as it was, when out of memory.
bool append_header(HeaderList& list, const std::string& line);

// CURLOPT_WRITEFUNCTION that appends what arrives to the std::string given as
// CURLOPT_WRITEDATA.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body);

// A body kept whole up to `limit` bytes. The bytes are counted as they reach us, after any
// decompression: neither the Content-Length nor the size on the wire tells that.
struct BoundedBody {
  std::size_t limit = 0;
  std::string text;
  bool over = false;
};

// CURLOPT_WRITEFUNCTION for a BoundedBody given as CURLOPT_WRITEDATA: bytes past the limit
// end the transfer (CURLE_WRITE_ERROR) with `over` set, before they are kept.
std::size_t append_bounded(char* data, std::size_t size, std::size_t count, void* body);

// Hands a body on line by line as it arrives, holding no more than the line being read:
// the line's "\n" and a "\r" before it are removed. A line longer than `limit` bytes is
// refused whole.
class LineSplitter {
 public:
  using Handler = std::function<void(std::string_view line)>;
  LineSplitter(std::size_t limit, Handler handler) : limit_(limit), handler_(std::move(handler)) {}

  // False once a line has gone over the limit; nothing more is handed on then.
  bool feed(std::string_view data);
  // The last line, when the body does not end with "\n".
  bool finish();
  bool over() const { return over_; }

 private:
  void hand_on(std::string_view line);

  std::size_t limit_;
  Handler handler_;
  std::string partial_;
  bool over_ = false;
};

}  // namespace util::curl
