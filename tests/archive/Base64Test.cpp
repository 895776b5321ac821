/*
 * Runs six vectors through encode and back through decode, with and without a final CRLF, then
 * feeds decode texts it must refuse.
 */
#include "archive/Base64.h"

#include <gtest/gtest.h>

// RFC 4648's test vectors, and what a strict reader must refuse.
TEST(Base64, Rfc4648VectorsAndStrictDecoding)
{
    const struct {
        const char* bytes;
        const char* text;
    } vectors[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                   {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(Base64::encode(v.bytes), v.text);
        std::string decoded;
        EXPECT_TRUE(Base64::decode(v.text, decoded)) << v.text;
        EXPECT_EQ(decoded, v.bytes) << v.text;
        EXPECT_TRUE(Base64::decode(std::string(v.text) + "\r\n", decoded)) << "a final line end is allowed";
    }
    // Length alone does not rule out "Zg==Zg==": it has eight characters, but padding ends the
    // text, so nothing may follow it.
    for (const char* bad : {"", "Zg", "Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", " Zm9v", "Zm 9v", "Zm9v\nZm9v", "=Zm9"}) {
        std::string decoded = "kept";
        EXPECT_FALSE(Base64::decode(bad, decoded)) << "'" << bad << "'";
    }
}
