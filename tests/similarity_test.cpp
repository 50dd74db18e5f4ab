/*
 * Checks the string matching by two routes: jaro_similarity is compared with worked scores in both
 * argument orders, and most_similar is given short candidate lists where the winner, or the lack
 * of one, follows from those scores. Together the cases fix the tie rule and bracket the cut-off
 * below which no candidate is returned.
 */
#include "parse/similarity.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

namespace scanner::parse {
namespace {

TEST(Similarity, JaroOfKnownPairs) {
    const struct {
        std::string_view a;
        std::string_view b;
        double expected;
    } cases[] = {
        {"", "", 1.0},
        {"abc", "", 0.0},
        {"", "abc", 0.0},
        {"abc", "abc", 1.0},
        {"abc", "xyz", 0.0},
        {"MARTHA", "MARHTA", 0.944444},
        {"DIXON", "DICKSONX", 0.766667},
        {"JELLYFISH", "SMELLYFISH", 0.896296},
        {"a", "a", 1.0},
        {"ab", "ba", 0.0},
        // Compared by code point, not by byte.
        {"über", "uber", 0.833333},
        {"ü", "ü", 1.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(jaro_similarity(c.a, c.b), c.expected, 1e-6) << c.a << " / " << c.b;
        EXPECT_NEAR(jaro_similarity(c.b, c.a), c.expected, 1e-6) << c.b << " / " << c.a;
    }
}

TEST(Similarity, MostSimilarPicksTheClosestAboveThreshold) {
    const std::array<std::string_view, 3> words{"test", "possible", "values"};
    EXPECT_EQ(most_similar("tst", words), "test");
    EXPECT_EQ(most_similar("hahaahahah", words), std::nullopt);

    // Both long names score well here: alignmentStart gets (11/14 + 11/14 + 1) / 3 = 0.857 and
    // alignmentScore gets (13/14 + 13/14 + 1) / 3 = 0.952, so the best score has to win, not the
    // first good one.
    const std::array<std::string_view, 5> fits{"test", "possible", "values", "alignmentStart",
                                               "alignmentScore"};
    EXPECT_EQ(most_similar("alignmentScorr", fits), "alignmentScore");
}

TEST(Similarity, TieGoesToTheLaterCandidate) {
    // "test" and "temp" both score (2/2 + 2/4 + 1) / 3 = 0.8333 against "te".
    const std::array<std::string_view, 4> words{"test", "temp", "possible", "values"};
    EXPECT_EQ(most_similar("te", words), "temp");
}

TEST(Similarity, FarCandidatesGiveNothing) {
    // jaro("abc", "abxyz") = (2/3 + 2/5 + 1) / 3 = 0.6889, and "ab" / "abc" = 0.8889.
    const std::array<std::string_view, 1> far{"abxyz"};
    EXPECT_EQ(most_similar("abc", far), std::nullopt);
    const std::array<std::string_view, 1> near{"abc"};
    EXPECT_EQ(most_similar("ab", near), "abc");
}

}  // namespace
}  // namespace scanner::parse
