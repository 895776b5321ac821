/*
 * Sorts a command's arguments into valued options, flags and positional arguments, and prints
 * command failures in one form. The constructor takes the names to accept, parse() fills the
 * containers, and the getters just read them, so parse() has to come first.
 */
#include "PackOptions.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "PackCommand.h"

PackOptions::PackOptions(std::vector<std::string> valueOptions, std::vector<std::string> flags)
    : mValueOptions(std::move(valueOptions))
    , mFlags(std::move(flags))
{
}

bool PackOptions::parse(const std::vector<std::string>& arguments, std::string& error)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // "", "-" and "-x" are positional. A bare "--" is not, and is an unknown option unless it
        // was declared.
        if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            mPositional.push_back(argument);
        } else if (isFlag(argument)) {
            mGivenFlags.insert(argument);
        } else if (!takesValue(argument)) {
            error = "unknown option " + argument;
            return false;
        } else if (i + 1 >= arguments.size()) {
            error = argument + " needs a value";
            return false;
        } else {
            // The next argument is taken whatever it looks like: "--out --jar" gives --out the
            // value "--jar". The form "--out=x" is not split and is looked up as a whole.
            mValues[argument].push_back(arguments[++i]);
        }
    }
    return true;
}

bool PackOptions::has(const std::string& name) const
{
    // Also true for an option given with an empty value, which value() cannot tell from one not
    // given.
    return mValues.count(name) != 0 || mGivenFlags.count(name) != 0;
}

std::string PackOptions::value(const std::string& name) const
{
    const auto found = mValues.find(name);
    // back() needs a non-empty list, which holds because parse() adds a value whenever it makes an
    // entry.
    return found == mValues.end() ? std::string() : found->second.back();
}

std::vector<std::string> PackOptions::values(const std::string& name) const
{
    const auto found = mValues.find(name);
    return found == mValues.end() ? std::vector<std::string>() : found->second;
}

bool PackOptions::takesValue(const std::string& name) const
{
    return std::find(mValueOptions.begin(), mValueOptions.end(), name) != mValueOptions.end();
}

bool PackOptions::isFlag(const std::string& name) const
{
    return std::find(mFlags.begin(), mFlags.end(), name) != mFlags.end();
}

int packFailure(const std::string& command, const std::string& message, int status)
{
    std::cerr << "larkspire-pack " << command << ": " << message << "\n";
    return status;
}

int packBadCommandLine(const std::string& command, const std::string& message)
{
    return packFailure(command, message + " (see larkspire-pack " + command + " --help)", kBadCommandLine);
}
