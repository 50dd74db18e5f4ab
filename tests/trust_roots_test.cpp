/*
 * Checks that the built-in trust roots text holds as many PEM certificate headers as the reported
 * count.
 */
#include "feed/detail/trust_roots.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TrustRoots, HoldsTheWholeMozillaSetAsPem) {
    const std::string_view pem = scanner::feed::builtin_trust_roots_pem();
    const std::size_t count = scanner::feed::builtin_trust_roots_count();
    EXPECT_GT(count, 100u);
    std::size_t begins = 0;
    // Searching on from at + 1 keeps one header from being counted twice.
    for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        ++begins;
    }
    EXPECT_EQ(begins, count);
}

}  // namespace
