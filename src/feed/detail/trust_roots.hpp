// The trusted web roots both TLS stacks verify servers against.
#pragma once

#include <cstddef>
#include <string_view>

namespace scanner::feed {

// The Mozilla root set from Debian's ca-certificates, compiled into the program
// as concatenated PEM certificates. The system store is never read at run time.
std::string_view builtin_trust_roots_pem();

// How many certificates builtin_trust_roots_pem() holds.
std::size_t builtin_trust_roots_count();

}  // namespace scanner::feed
