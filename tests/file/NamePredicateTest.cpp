/*
 * Pins down the small language that NamePredicate reads: the word self, then LIKE with the
 * wildcards * and ?, or ENDSWITH with a literal ending, then a quoted text. Tables pair formats
 * with subjects and expected answers. A format outside the language makes the predicate invalid,
 * and an invalid one matches nothing. The last test guards the running time of patterns with many
 * stars.
 */
#include <gtest/gtest.h>

#include "file/FindFilesPatterns.h"
#include "file/NamePredicate.h"

TEST(NamePredicate, Forms)
{
    const struct {
        const char* format;
        const char* subject;
        bool expected;
    } cases[] = {
        {"self LIKE '*'", "", true},
        {"self LIKE '*'", "anything at all", true},
        {"self LIKE ''", "", true},
        {"self LIKE ''", "a", false},
        {"self LIKE '*tmp*'", "download.tmp", true},
        {"self LIKE '*tmp*'", "tmp", true},
        {"self LIKE '*tmp*'", "a.tmp.txt", true},
        {"self LIKE '*tmp*'", "TMP", false},
        {"self LIKE '*tmp*'", "data", false},
        {"self LIKE 'a?c'", "abc", true},
        {"self LIKE 'a?c'", "ac", false},
        {"self LIKE 'a?c'", "abbc", false},
        {"self LIKE 'a?c'", "a\xC3\xA9" "c", true},
        {"self LIKE '?'", "\xE2\x82\xAC", true},
        {"self LIKE '?" "?'", "\xE2\x82\xAC", false},
        {"self LIKE 'a*b*c'", "aXbYc", true},
        {"self LIKE 'a*b*c'", "aXbYcd", false},
        {"self LIKE 'a*b*c'", "abcbc", true},
        {"self LIKE 'lib*.so'", "libjli.so", true},
        {"self LIKE 'lib*.so'", "libjli.so.1", false},
        {"self LIKE '*a?'", "bab", true},
        {"self LIKE 'abc'", "abc", true},
        {"self LIKE 'abc'", "abcd", false},
        {"self LIKE 'abc'", "xabc", false},
        {"SELF like \"*.jar\"", "launcher.jar", true},
        {"  self   LIKE   'x'  ", "x", true},
        {"self ENDSWITH '_tmp'", "1.8_tmp", true},
        {"self ENDSWITH '_tmp'", "/runtime/jre-x64/1.8_tmp", true},
        {"self ENDSWITH '_tmp'", "_tmp", true},
        {"self ENDSWITH '_tmp'", "tmpdir", false},
        {"self ENDSWITH '_tmp'", "1.8_TMP", false},
        {"self ENDSWITH '_tmp'", "tmp", false},
        {"self ENDSWITH ''", "x", true},
        {"self endswith '*'", "a*", true},
        {"self endswith '*'", "ab", false},
    };
    for (const auto& c : cases) {
        const NamePredicate predicate(c.format);
        EXPECT_TRUE(predicate.isValid()) << c.format;
        EXPECT_EQ(predicate.evaluate(c.subject), c.expected) << c.format << " on \"" << c.subject << "\"";
    }
}

TEST(NamePredicate, OtherFormatsMatchNothing)
{
    // Among these are a missing or unclosed pattern, an unknown operator, a subject other than
    // self, a compound condition and a pattern without quotes.
    for (const char* format : {"", "self", "self LIKE", "self LIKE '*", "self BEGINSWITH 'a'", "name LIKE '*'",
                               "self LIKE '*' AND self ENDSWITH 'x'", "self LIKE *"}) {
        const NamePredicate predicate(format);
        EXPECT_FALSE(predicate.isValid()) << format;
        EXPECT_FALSE(predicate.evaluate("anything")) << format;
    }
}

TEST(NamePredicate, ThePatternsInUse)
{
    EXPECT_EQ(FindFilesPatterns::mAllFiles, "self LIKE '*'");
    EXPECT_EQ(FindFilesPatterns::mFilesContainingTmp, "self LIKE '*tmp*'");
    // The underscore is part of the ending, so 1.8_tmp is matched and tmpdir is not.
    EXPECT_EQ(FindFilesPatterns::mFilesSuffixedWith_tmp, "self ENDSWITH '_tmp'");
}

TEST(NamePredicate, ManyStarsDoNotBacktrackExponentially)
{
    // A backtracking matcher would not finish this before the test's time-out.
    const NamePredicate predicate("self LIKE 'a*a*a*a*a*a*a*a*a*a*a*a*******b'");
    // With no b in the subject, a matcher that retries each star would go through every way of
    // sharing out the 20000 letters before giving up.
    const std::string subject(20000, 'a');
    EXPECT_FALSE(predicate.evaluate(subject));
    EXPECT_TRUE(predicate.evaluate(subject + "b"));
    // The b is there, but the pattern has to end where the subject ends, and one more a follows.
    EXPECT_FALSE(predicate.evaluate(subject + "ba"));
}
