// The one translation unit that compiles asio (ASIO_SEPARATE_COMPILATION everywhere else).
#include <asio/impl/src.hpp>
