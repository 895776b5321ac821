/*
 * Splits text at a delimiter and joins arguments into one line for display or launching.
 */
#include "file/StringUtilities.h"

#include <sstream>

void StringUtilities::split(const std::string& text, char delimiter, std::vector<std::string>& out)
{
    std::istringstream stream(text);
    std::string piece;
    // getline yields no piece after a final delimiter, so "a/" gives just "a".
    while (std::getline(stream, piece, delimiter)) {
        out.push_back(piece);
    }
}

std::vector<std::string> StringUtilities::split(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    split(text, delimiter, pieces);
    return pieces;
}

std::string StringUtilities::makeIntoLaunchString(std::vector<std::string> arguments)
{
    std::string text;
    for (const std::string& argument : arguments) {
        if (argument.empty()) {
            continue;
        }
        // Only the space character brings quotes; a tab does not.
        if (argument.find(' ') != std::string::npos) {
            text += "\"" + argument + "\"";
        } else {
            text += argument;
        }
        text += ' ';
    }
    // Drops the separator after the last argument; the text is empty when every argument was
    // skipped.
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}
