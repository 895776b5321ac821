#pragma once

// A compiled name filter for directory searches, in the two predicate forms the
// system uses: "self LIKE '<wildcards>'" ("*" any run, "?" one character; the
// whole string must match) and "self ENDSWITH '<text>'". Both compare
// case-sensitively. A text in neither form compiles to an invalid predicate
// that matches nothing.

#include <string>

class NamePredicate {
public:
    explicit NamePredicate(const std::string& format);

    bool isValid() const { return mKind != Kind::Invalid; }
    bool evaluate(const std::string& self) const;

private:
    enum class Kind { Invalid, Like, EndsWith };

    // Time linear in the subject for a given pattern: no backtracking beyond the last "*".
    static bool matchesWildcards(const std::string& subject, const std::string& pattern);

    Kind mKind;
    std::string mOperand;
};
