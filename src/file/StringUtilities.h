#pragma once

#include <string>
#include <vector>

class StringUtilities {
public:
    // Appends the pieces of `text` between delimiters to `out`: "/a//b/" gives
    // "", "a", "", "b"; the empty text gives none.
    static void split(const std::string& text, char delimiter, std::vector<std::string>& out);
    static std::vector<std::string> split(const std::string& text, char delimiter);

    // Joins with blanks; an argument with a blank is put in double quotes, empty
    // ones are skipped, nothing is escaped.
    static std::string makeIntoLaunchString(std::vector<std::string> arguments);
};
