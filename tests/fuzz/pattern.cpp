// NamePredicate against a reference: for "self LIKE '...'" a dynamic-programming
// wildcard match, for "self ENDSWITH '...'" a suffix test. Arbitrary format
// texts must compile (valid or not) and evaluate without harm.
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "file/NamePredicate.h"

namespace {

// Splits valid UTF-8 into its characters; false for anything else (overlong
// forms and surrogates are let through: only the sequence lengths matter here).
bool utf8Characters(const std::string& text, std::vector<std::string>& characters)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        characters.push_back(text.substr(i, length));
        i += length;
    }
    return true;
}

// match[i][j]: the first i characters of the subject match the first j of the pattern.
bool referenceLike(const std::vector<std::string>& subject, const std::vector<std::string>& pattern)
{
    std::vector<std::vector<char>> match(subject.size() + 1, std::vector<char>(pattern.size() + 1, 0));
    match[0][0] = 1;
    for (size_t j = 1; j <= pattern.size(); ++j) {
        match[0][j] = pattern[j - 1] == "*" && match[0][j - 1];
    }
    for (size_t i = 1; i <= subject.size(); ++i) {
        for (size_t j = 1; j <= pattern.size(); ++j) {
            const std::string& p = pattern[j - 1];
            if (p == "*") {
                match[i][j] = match[i - 1][j] || match[i][j - 1];
            } else {
                match[i][j] = (p == "?" || p == subject[i - 1]) && match[i - 1][j - 1];
            }
        }
    }
    return match[subject.size()][pattern.size()] != 0;
}

bool referenceEndsWith(const std::string& subject, const std::string& suffix)
{
    return subject.size() >= suffix.size() && subject.substr(subject.size() - suffix.size()) == suffix;
}

std::string show(const std::string& format, const std::string& subject)
{
    return "format [" + format + "] subject [" + subject + "]";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const int form = provider.ConsumeIntegralInRange(0, 2);
    std::string operand = provider.ConsumeRandomLengthString(64);
    const std::string subject = provider.ConsumeRemainingBytesAsString();

    if (form == 2) {
        // Any text at all: it compiles to something, valid or not, and evaluating is harmless.
        const NamePredicate predicate(operand);
        const bool matched = predicate.evaluate(subject);
        fuzzCheck(predicate.isValid() || !matched, "an invalid predicate matches nothing: " + show(operand, subject));
        return 0;
    }
    // A well-formed predicate: the operand may hold anything but its own quote.
    for (char& c : operand) {
        c = c == '\'' ? '_' : c;
    }
    const bool like = form == 0;
    const std::string format = std::string(like ? "self LIKE '" : "self ENDSWITH '") + operand + "'";
    const NamePredicate predicate(format);
    fuzzCheck(predicate.isValid(), "compiles: " + format);
    const bool matched = predicate.evaluate(subject);
    if (!like) {
        fuzzCheck(matched == referenceEndsWith(subject, operand), "ENDSWITH agrees: " + show(format, subject));
    } else {
        // "?" and "*" step over whole characters, so the reference works on
        // characters; bytes that are no UTF-8 have no agreed meaning.
        std::vector<std::string> subjectCharacters;
        std::vector<std::string> patternCharacters;
        if (utf8Characters(subject, subjectCharacters) && utf8Characters(operand, patternCharacters)) {
            fuzzCheck(matched == referenceLike(subjectCharacters, patternCharacters),
                      "LIKE agrees: " + show(format, subject));
        }
    }
    return 0;
}
