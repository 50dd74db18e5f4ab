// The out-of-line parts of Boost.Asio, built once for the whole program.
#include <boost/asio/impl/src.hpp>
