#pragma once
// Owners of libcurl's handles and the pieces every request of both programs sets up the
// same way: a fresh easy handle after the one global init, a header list grown line by
// line, and the body collected into a string.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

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

}  // namespace util::curl
