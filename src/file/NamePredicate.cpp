/*
 * Parses a filter text once in the constructor and then tests names against the result. The
 * helpers share a position that moves forward through the text: each take function advances it
 * only on success, so the constructor can try one keyword after another at the same place.
 * Whatever does not parse to its very end stays invalid and matches nothing.
 */
#include "file/NamePredicate.h"

#include <cctype>
#include <cstddef>

namespace {

void skipBlanks(const std::string& text, size_t& position)
{
    while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position]))) {
        ++position;
    }
}

// Keywords compare without regard to case, as predicate formats do.
bool takeKeyword(const std::string& text, size_t& position, const std::string& keyword)
{
    // The position never passes the end of the text, so this unsigned subtraction cannot wrap.
    if (text.size() - position < keyword.size()) {
        return false;
    }
    for (size_t i = 0; i < keyword.size(); ++i) {
        // Only the text is upper-cased, so callers must pass the keyword in capitals.
        if (std::toupper(static_cast<unsigned char>(text[position + i])) != keyword[i]) {
            return false;
        }
    }
    position += keyword.size();
    return true;
}

// A text in single or double quotes; no escapes are needed by any pattern here.
bool takeQuoted(const std::string& text, size_t& position, std::string& quoted)
{
    if (position >= text.size() || (text[position] != '\'' && text[position] != '"')) {
        return false;
    }
    // The closing quote must be the same character as the opening one, so the other kind may
    // appear inside.
    const size_t close = text.find(text[position], position + 1);
    if (close == std::string::npos) {
        return false;
    }
    quoted = text.substr(position + 1, close - position - 1);
    position = close + 1;
    return true;
}

// "?" stands for one character: a UTF-8 lead byte with its continuation bytes.
size_t characterLength(const std::string& text, size_t position)
{
    size_t end = position + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        ++end;
    }
    return end - position;
}

} // namespace

NamePredicate::NamePredicate(const std::string& format)
    : mKind(Kind::Invalid)
{
    size_t position = 0;
    skipBlanks(format, position);
    if (!takeKeyword(format, position, "SELF")) {
        return;
    }
    skipBlanks(format, position);
    Kind kind;
    if (takeKeyword(format, position, "LIKE")) {
        kind = Kind::Like;
    } else if (takeKeyword(format, position, "ENDSWITH")) {
        kind = Kind::EndsWith;
    } else {
        return;
    }
    skipBlanks(format, position);
    std::string operand;
    if (!takeQuoted(format, position, operand)) {
        return;
    }
    skipBlanks(format, position);
    if (position != format.size()) {
        return;
    }
    // Set only after the whole text has parsed; every earlier return leaves the kind Invalid.
    mKind = kind;
    mOperand = operand;
}

bool NamePredicate::evaluate(const std::string& self) const
{
    switch (mKind) {
    case Kind::Like:
        return matchesWildcards(self, mOperand);
    case Kind::EndsWith:
        // The length test comes first because the subtraction would wrap for a name shorter than
        // the operand.
        return self.size() >= mOperand.size() && self.compare(self.size() - mOperand.size(), mOperand.size(), mOperand) == 0;
    case Kind::Invalid:
        break;
    }
    return false;
}

bool NamePredicate::matchesWildcards(const std::string& subject, const std::string& pattern)
{
    // Greedy matching that, on a mismatch, only retries from the most recent "*"
    // one character further on: what lies before that star is settled for good.
    size_t s = 0;
    size_t p = 0;
    size_t starPattern = std::string::npos;
    size_t starSubject = 0;
    while (s < subject.size()) {
        // The star is tested before the literal comparison, so a "*" in the subject cannot use it
        // up as an ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starSubject = s;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            s += characterLength(subject, s);
        } else if (p < pattern.size() && pattern[p] == subject[s]) {
            ++p;
            ++s;
        } else if (starPattern != std::string::npos) {
            // With "*_tmp" and "a_t_tmp", the try at index 1 matches "_t" and fails at index 3;
            // the star then takes one more character, index 2 fails at once, and the try at index
            // 3 matches to the end.
            p = starPattern + 1;
            // Moves on by a whole UTF-8 character, so that a retry does not begin at a
            // continuation byte.
            starSubject += characterLength(subject, starSubject);
            s = starSubject;
        } else {
            return false;
        }
    }
    // The subject is used up; stars left over match an empty run, anything else left means no
    // match.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}
