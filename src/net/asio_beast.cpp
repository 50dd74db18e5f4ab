// The out-of-line parts of Boost.Asio's TLS streams and of Beast, built once
// for the whole program (Asio itself is in asio_core.cpp).
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
