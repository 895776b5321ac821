/*
 * Checks by table how StringUtilities cuts a text at a delimiter and how it joins launch arguments
 * into one line.
 */
#include <gtest/gtest.h>

#include "file/StringUtilities.h"

TEST(StringUtilities, Split)
{
    // Each delimiter closes a piece, even an empty one, and what follows the last delimiter counts
    // only if it is not empty. So "/a//b/" gives "", "a", "", "b" without a fifth piece.
    const struct {
        const char* text;
        char delimiter;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a/b", '/', {"a", "b"}},
        {"/a//b/", '/', {"", "a", "", "b"}},
        {"", '/', {}},
        {"/", '/', {""}},
        {"//", '/', {"", ""}},
        {"abc", '/', {"abc"}},
        {"./runtime/jre-x64/1.8.0_51", '/', {".", "runtime", "jre-x64", "1.8.0_51"}},
        {"a b\tc", ' ', {"a", "b\tc"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtilities::split(c.text, c.delimiter), c.pieces) << "text: \"" << c.text << "\"";
    }
    std::vector<std::string> appended{"kept"};
    StringUtilities::split("x/y", '/', appended);
    EXPECT_EQ(appended, (std::vector<std::string>{"kept", "x", "y"})) << "pieces are appended";
}

TEST(StringUtilities, MakeIntoLaunchString)
{
    // Empty arguments are dropped, and an argument with a space is put in quotes. A tab alone does
    // not cause quoting, and quotes inside an argument stay as they are.
    const struct {
        std::vector<std::string> arguments;
        const char* expected;
    } cases[] = {
        {{"a", "b c", "", "d"}, "a \"b c\" d"},
        {{}, ""},
        {{"", ""}, ""},
        {{"single"}, "single"},
        {{"tab\there", "say \"hi\""}, "tab\there \"say \"hi\"\""},
        {{"", "x", ""}, "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtilities::makeIntoLaunchString(c.arguments), c.expected) << "expected: " << c.expected;
    }
}
