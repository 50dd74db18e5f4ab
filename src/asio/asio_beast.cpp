// The out-of-line parts of Boost.Asio (with its TLS streams) and Beast, built
// once for the whole program.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
