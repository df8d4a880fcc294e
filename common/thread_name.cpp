/*
 * Keeps a name per thread and hands it to the kernel as well.
 */
#include "common/thread_name.hpp"

#include <pthread.h>

namespace util {
namespace {
thread_local std::optional<std::string> t_name;
}

void set_thread_name(const std::string& name) {
  t_name = name;
  // Linux refuses names over 16 bytes, terminator included; t_name keeps the full one.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::optional<std::string> thread_name() { return t_name; }

}  // namespace util
