/*
 * Checks what JsonParser takes from a launcher manifest into a LauncherConfiguration, for good,
 * odd and broken input. Small JSON fragments are joined into manifests, parsed into a fresh
 * configuration, and the nine text members are copied into a Members value that can be compared
 * and printed whole. Download sizes have a table of their own, and a last test covers the choice
 * of platform section and of JDK over JRE. The bitness, the JDK choice and the platform name are
 * read during parsing, so a test sets them before that call.
 */
#include "config/JsonParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "ConfigFixture.h"

namespace {

// A snapshot of the configuration's text members, so that one comparison also catches a value that
// landed in the wrong member. The tables fill it by position: three launcher values, three of the
// app, three of the runtime. Reordering the fields would silently shift those lists, since they
// are all strings.
struct Members {
    std::string launcherHash, launcherUrl, launcherLzmaHash;
    std::string appHash, appLink, downloadHash;
    std::string runtimeVersion, runtimeUrl, runtimeHash;

    bool operator==(const Members& o) const
    {
        return launcherHash == o.launcherHash && launcherUrl == o.launcherUrl && launcherLzmaHash == o.launcherLzmaHash
            && appHash == o.appHash && appLink == o.appLink && downloadHash == o.downloadHash
            && runtimeVersion == o.runtimeVersion && runtimeUrl == o.runtimeUrl && runtimeHash == o.runtimeHash;
    }
};

// Lets GoogleTest print both sides of a failed comparison readably. It is found through the
// namespace of Members, so it has to stay beside that type.
std::ostream& operator<<(std::ostream& out, const Members& m)
{
    return out << "{java sha1 '" << m.launcherHash << "', lzma url '" << m.launcherUrl << "', lzma sha1 '"
               << m.launcherLzmaHash << "', apphash '" << m.appHash << "', applink '" << m.appLink
               << "', downloadhash '" << m.downloadHash << "', version '" << m.runtimeVersion << "', url '"
               << m.runtimeUrl << "', sha1 '" << m.runtimeHash << "'}";
}

// Must follow the declaration order of Members; the compiler cannot notice two swapped strings.
Members membersOf(const LauncherConfiguration& c)
{
    return {c.mLauncherHash, c.mLauncherUrl,    c.mLauncherLzmaHash, c.mAppHash,    c.mAppLink,
            c.mDownloadHash, c.mRuntimeVersion, c.mRuntimeUrl,       c.mRuntimeHash};
}

// A fragment without outer braces, to be placed inside an object.
const char* const kJava = R"("java": {"sha1": "jarsha", "lzma": {"url": "http://m/launcher.lzma", "sha1": "lzmasha"}})";
// Each runtime has its own version, URL and digest, so picking the wrong bitness or the JDK shows
// in the result. The 32-bit part has no JDK.
const char* const kRuntimes = R"("64": {"jre": {"version": "1.8.0_51", "url": "http://m/jre64", "sha1": "jre64sha"},
                                       "jdk": {"version": "jdk17", "url": "http://m/jdk64", "sha1": "jdk64sha"}},
                                "32": {"jre": {"version": "1.8.0_25", "url": "http://m/jre32", "sha1": "jre32sha"}})";

// Puts the launcher part and the given members of "osx" into one object. The argument is the
// inside of that object without braces, so several fragments must be joined with commas by the
// caller.
std::string manifest(const std::string& osx)
{
    return std::string("{") + kJava + R"(, "osx": {)" + osx + "}}";
}

const Members kEmpty{};
// What is left when the platform's section is absent, null or not an object: the launcher part is
// still read.
const Members kJavaOnly{"jarsha", "http://m/launcher.lzma", "lzmasha", "", "", "", "", "", ""};
// The 64-bit JRE's values, not the JDK's.
const Members kFull64{"jarsha",   "http://m/launcher.lzma", "lzmasha",  "apphash", "http://m/app",
                      "dlhash",   "1.8.0_51",               "http://m/jre64",      "jre64sha"};
// A std::string, unlike the fragments above, so that expressions such as kNative + ", " +
// kRuntimes compile.
const std::string kNative = R"("apphash": "apphash", "applink": "http://m/app", "downloadhash": "dlhash")";

// Takes the expected value by copy, so the constants stay unchanged and calls can be nested. The
// case with only the other bitness nests three calls to clear the runtime's version, URL and
// digest from kFull64.
Members with(Members m, std::string Members::*field, const std::string& value)
{
    m.*field = value;
    return m;
}

class JsonParserTest : public ConfigFixture {};

// The result tells whether the text could be read as an object, not whether anything useful was in
// it: "{}" succeeds and leaves the members empty, a top-level array fails. An absent downloadhash
// takes the value of apphash, but a null one reads as empty. Among wrong types, a boolean becomes
// its word, as true does for the URL, while numbers, arrays and objects become empty text.
TEST_F(JsonParserTest, ManifestTable)
{
    // The brackets balance, so this is well-formed JSON and only its depth of 5000 makes the
    // parser refuse it. In the case where it follows a readable "java" member, the expected result
    // is still empty: a failed parse hands over nothing it had read before.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const struct {
        const char* name;
        std::string text;
        bool is64;
        bool result;
        Members expected;
    } cases[] = {
        {"empty text", "", true, false, kEmpty},
        {"byte-order mark", "\xEF\xBB\xBF" + manifest(kNative + ", " + kRuntimes), true, false, kEmpty},
        {"not JSON", R"({"java": {"sha1": )", true, false, kEmpty},
        {"empty object", "{}", true, true, kEmpty},
        {"full manifest, 64-bit", manifest(kNative + ", " + kRuntimes), true, true, kFull64},
        {"full manifest, 32-bit", manifest(kNative + ", " + kRuntimes), false, true,
         {"jarsha", "http://m/launcher.lzma", "lzmasha", "apphash", "http://m/app", "dlhash", "1.8.0_25",
          "http://m/jre32", "jre32sha"}},
        {"missing platform", std::string("{") + kJava + R"(, "windows": {"apphash": "w"}})", true, true, kJavaOnly},
        {"platform null", std::string("{") + kJava + R"(, "osx": null})", true, true, kJavaOnly},
        {"downloadhash absent", manifest(R"("apphash": "apphash", "applink": "http://m/app")"), true, true,
         {"jarsha", "http://m/launcher.lzma", "lzmasha", "apphash", "http://m/app", "apphash", "", "", ""}},
        {"downloadhash null", manifest(R"("apphash": "apphash", "downloadhash": null)"), true, true,
         {"jarsha", "http://m/launcher.lzma", "lzmasha", "apphash", "", "", "", "", ""}},
        {"only the other bitness", manifest(kNative + R"(, "32": {"jre": {"version": "1.8.0_25"}})"), true, true,
         with(with(with(kFull64, &Members::runtimeVersion, ""), &Members::runtimeUrl, ""), &Members::runtimeHash,
              "")},
        {"comments", "/* block */ {\n// line\n" + std::string(kJava) + ", /* in */ \"osx\": {" + kNative + ", "
                         + kRuntimes + "} // end\n}",
         true, true, kFull64},
        {"unknown keys at every level",
         R"({"extra": 1, "java": {"x": [], "sha1": "jarsha", "lzma": {"url": "http://m/launcher.lzma", "sha1": "lzmasha", "y": {}}},
            "osx": {"z": null, )" + kNative
             + R"(, "64": {"jre": {"version": "1.8.0_51", "url": "http://m/jre64", "sha1": "jre64sha", "q": 2}, "k": 1}}})",
         true, true, kFull64},
        {"wrong value types",
         R"({"java": {"sha1": 42, "lzma": {"url": true, "sha1": [1]}},
            "osx": {"apphash": {"a": "b"}, "applink": false, "downloadhash": 1.5,
                    "64": {"jre": {"version": 180, "url": null, "sha1": "s"}}}})",
         true, true, {"", "true", "", "", "false", "", "", "", "s"}},
        {"objects of the wrong type read as absent",
         R"({"java": ["sha1"], "osx": {"apphash": "a", "64": "jre"}})", true, true,
         {"", "", "", "a", "", "a", "", "", ""}},
        {"platform not an object", std::string("{") + kJava + R"(, "osx": "apphash"})", true, true, kJavaOnly},
        {"top-level array", R"([{"java": {"sha1": "x"}}])", true, false, kEmpty},
        {"top-level number", "42", true, false, kEmpty},
        {"top-level null", "null", true, false, kEmpty},
        {"deep nesting", deep, true, false, kEmpty},
        {"deep nesting inside a member", std::string(R"({"java": {"sha1": "x"}, "deep": )") + deep + "}", true,
         false, kEmpty},
        {"text after the value is ignored", manifest(kNative + ", " + kRuntimes) + " trailing", true, true, kFull64},
        {"a runtime version that is no plain directory name reads as none",
         manifest(kNative + R"(, "64": {"jre": {"version": "../../x", "url": "http://m/jre64", "sha1": "jre64sha"}})"),
         true, true, with(kFull64, &Members::runtimeVersion, "")},
        {"a runtime version of dots reads as none",
         manifest(kNative + R"(, "64": {"jre": {"version": "..", "url": "http://m/jre64", "sha1": "jre64sha"}})"),
         true, true, with(kFull64, &Members::runtimeVersion, "")},
        {"digests are kept as written", manifest(R"("apphash": "ABCDEF")"), true, true,
         {"jarsha", "http://m/launcher.lzma", "lzmasha", "ABCDEF", "", "ABCDEF", "", "", ""}},
    };
    for (const auto& c : cases) {
        // A new configuration for each case, so that a member the parser leaves alone shows as
        // empty and not as the previous case's value.
        auto fresh = makeConfiguration();
        // The settings are shared by the cases, so the bitness is set each time and not only for
        // the 32-bit one.
        settings->mIs64Bit = c.is64;
        const bool result = JsonParser::parseLauncherConfiguration(c.text, *fresh, *settings, platform);
        EXPECT_EQ(result, c.result) << "case: " << c.name;
        EXPECT_EQ(membersOf(*fresh), c.expected) << "case: " << c.name;
    }
}

// "size" beside the jar's and the runtime's "url", "appsize" beside "applink":
// a whole number of bytes, or 0 (unknown) for anything else.
TEST_F(JsonParserTest, DownloadSizesAreWholeNumbersOrUnknown)
{
    const struct {
        const char* name;
        // Inserted into the JSON as it stands, which is why the text case carries its own quotes.
        const char* value;  // written as each of the three sizes; nullptr: absent
        // The limit is exact: 18446744073709551615, the largest uint64_t, is kept, and one more
        // reads as 0. What counts is the value and not the spelling, so 1e3 gives 1000 while 12.5
        // gives 0.
        uint64_t expected;
    } cases[] = {
        {"absent", nullptr, 0},
        {"a byte count", "123456", 123456},
        {"above 4 GiB", "5000000000", 5000000000ULL},
        {"the largest 64-bit number", "18446744073709551615", 18446744073709551615ULL},
        {"beyond 64 bits", "18446744073709551616", 0},
        {"negative", "-5", 0},
        {"a fraction", "12.5", 0},
        {"a whole number written as a real", "1e3", 1000},
        {"text", R"("123")", 0},
        {"null", "null", 0},
        {"true", "true", 0},
        {"an object", "{}", 0},
    };
    for (const auto& c : cases) {
        // For the absent case the whole member is left out, comma included, so the manifest stays
        // valid JSON.
        const std::string size = c.value == nullptr ? std::string() : std::string(", \"size\": ") + c.value;
        const std::string appSize = c.value == nullptr ? std::string() : std::string(", \"appsize\": ") + c.value;
        const std::string text = R"({"java": {"sha1": "j", "lzma": {"url": "http://m/l")" + size
            + R"(}}, "osx": {"apphash": "a", "applink": "http://m/app")" + appSize
            + R"(, "64": {"jre": {"version": "17", "url": "http://m/jre")" + size + "}}}}";
        auto configuration = makeConfiguration();
        // Parsing has to succeed even with an unusable size: a bad size costs only the size, not
        // the manifest.
        ASSERT_TRUE(JsonParser::parseLauncherConfiguration(text, *configuration, *settings, platform)) << c.name;
        EXPECT_EQ(configuration->mLauncherSize, c.expected) << "case: " << c.name;
        EXPECT_EQ(configuration->mAppSize, c.expected) << "case: " << c.name;
        EXPECT_EQ(configuration->mRuntimeSize, c.expected) << "case: " << c.name;
        // The sizes change nothing else that is read.
        EXPECT_EQ(configuration->mLauncherUrl, "http://m/l") << "case: " << c.name;
        EXPECT_EQ(configuration->mRuntimeVersion, "17") << "case: " << c.name;
    }
}

// Both sections and both runtimes carry different values, so reading "osx" regardless of the
// platform would give "o", and ignoring the JDK setting would give "jre".
TEST_F(JsonParserTest, ReadsTheJdkWhenAskedAndThePlatformsOwnKey)
{
    const std::string text = R"({"linux": {"apphash": "l", "64": {"jre": {"version": "jre"}, "jdk": {"version": "jdk"}}},
                                 "osx": {"apphash": "o"}})";
    // This name is the key of the section that gets read, replacing the "osx" of the fixture.
    platform.mPlatformName = "linux";
    settings->mIs64Bit = true;
    settings->mUseJdk = true;
    auto configuration = makeConfiguration();
    ASSERT_TRUE(JsonParser::parseLauncherConfiguration(text, *configuration, *settings, platform));
    EXPECT_EQ(configuration->mAppHash, "l");
    EXPECT_EQ(configuration->mRuntimeVersion, "jdk");
}

}  // namespace
