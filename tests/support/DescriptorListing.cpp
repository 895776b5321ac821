/*
 * Builds a shell script that records the descriptors it was started with, and parses that record
 * back into a set of numbers. A test can hold an InheritableDescriptor open while the script is
 * started and then look for its number in the set.
 */
#include "support/DescriptorListing.h"

#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace DescriptorListing {

std::string script(const std::string& report)
{
    return "#!/bin/sh\n"
           "ls -l /proc/self/fd/ > '" + report + ".part'\n"
           "mv '" + report + ".part' '" + report + "'\n";
}

namespace {

// "/proc/<digits>/fd": the directory ls lists, open in ls itself.
bool isListedDirectory(const std::string& target)
{
    const std::string prefix = "/proc/";
    const std::string suffix = "/fd";
    // The strict size test demands at least one character between prefix and suffix.
    // "/proc/412/fd" has 12 characters against 9 and leaves "412" to be checked for digits.
    if (target.size() <= prefix.size() + suffix.size() || target.compare(0, prefix.size(), prefix) != 0 ||
        target.compare(target.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string pid = target.substr(prefix.size(), target.size() - prefix.size() - suffix.size());
    return pid.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

std::set<int> inherited(const std::string& reportText)
{
    std::set<int> result;
    std::istringstream lines(reportText);
    std::string line;
    while (std::getline(lines, line)) {
        // "lr-x------ 1 user group 64 Jan  1 00:00 3 -> /dev/null"
        const size_t arrow = line.find(" -> ");
        // The descriptor number stands between the last space before the arrow and the arrow
        // itself. Lines without an arrow, such as the "total 0" that ls prints first, are skipped.
        const size_t numberStart = arrow == std::string::npos ? std::string::npos : line.rfind(' ', arrow - 1);
        if (numberStart == std::string::npos || isListedDirectory(line.substr(arrow + 4))) {
            continue;
        }
        result.insert(std::stoi(line.substr(numberStart + 1, arrow - numberStart - 1)));
    }
    return result;
}

InheritableDescriptor::InheritableDescriptor()
    : mFd(::open("/dev/null", O_RDONLY))
{
}

InheritableDescriptor::~InheritableDescriptor()
{
    // The open may have failed and left -1, which must not be closed.
    if (mFd >= 0) {
        ::close(mFd);
    }
}

} // namespace DescriptorListing
