/*
 * Splits a signature file into trimmed lines and tries each one that decodes against the given
 * keys until a pair verifies. The line limit is applied before any decoding, so a file with too
 * many lines fails as a whole, even if one of them would verify, and the work stays bounded.
 */
#include "ManifestSignature.h"

#include <cctype>
#include <sstream>

#include "archive/Base64.h"
#include "archive/Ed25519.h"

namespace {

// Also drops the carriage return that getline() leaves in a file with CRLF line ends. Text of
// nothing but white space becomes "".
std::string trimmed(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) {
        --last;
    }
    return text.substr(first, last - first);
}

// The file's non-blank lines; false when there are more than the limit.
bool signatureLines(const std::string& signatureFile, std::vector<std::string>& lines)
{
    std::istringstream in(signatureFile);
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty()) {
            continue;
        }
        // Tested before adding: the 16th line is still taken and a 17th fails the file. Blank
        // lines do not count.
        if (lines.size() == kMaxSignatureLines) {
            return false;
        }
        lines.push_back(line);
    }
    return true;
}

} // namespace

bool verifyManifestSignature(const std::string& bytes, const std::string& signatureFile,
                             const std::vector<std::string>& rawPublicKeys)
{
    std::vector<std::string> lines;
    if (!signatureLines(signatureFile, lines)) {
        return false;
    }
    for (const std::string& line : lines) {
        std::string signature;
        if (!Base64::decode(line, signature)) {
            // A line that is not base64 does not spoil the others.
            continue;
        }
        for (const std::string& key : rawPublicKeys) {
            if (Ed25519::verify(key, bytes, signature)) {
                return true;
            }
        }
    }
    return false;
}
