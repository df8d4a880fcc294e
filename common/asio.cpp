// The one translation unit that compiles asio; every user links tarno_asio and so
// sees ASIO_SEPARATE_COMPILATION, which keeps one definition of each asio function.
#include <asio/impl/src.hpp>
