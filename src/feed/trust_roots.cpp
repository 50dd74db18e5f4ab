/*
 * Exposes the PEM roots built into the program as a view of static storage, valid for the whole
 * run, and their separately stored count.
 */
#include "feed/detail/trust_roots.hpp"

namespace scanner::feed {

namespace detail {
extern const unsigned char builtin_roots_pem[];
extern const std::size_t builtin_roots_pem_size;
extern const std::size_t builtin_roots_count;
}  // namespace detail

std::string_view builtin_trust_roots_pem() {
    return {reinterpret_cast<const char*>(detail::builtin_roots_pem), detail::builtin_roots_pem_size};
}

std::size_t builtin_trust_roots_count() { return detail::builtin_roots_count; }

}  // namespace scanner::feed
