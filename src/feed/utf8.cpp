#include "feed/utf8.hpp"

#include <simdjson.h>

namespace scanner::feed {

bool is_valid_utf8(std::string_view bytes) {
    // simdjson picks the widest SIMD kernel the CPU offers at run time.
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

}  // namespace scanner::feed
