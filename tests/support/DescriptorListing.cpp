#include "support/DescriptorListing.h"

#include <fcntl.h>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace DescriptorListing {

std::string script(const std::string& report)
{
    return "#!/bin/sh\n"
           "ls -l /proc/self/fd/ > '" + report + ".part'\n"
           "mv '" + report + ".part' '" + report + "'\n";
}

std::set<int> inherited(const std::string& reportText)
{
    static const std::regex entry(R"(\s(\d+) -> (.*)$)");
    static const std::regex listedDirectory(R"(/proc/\d+/fd)");
    std::set<int> result;
    std::istringstream lines(reportText);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, entry) && !std::regex_match(match[2].str(), listedDirectory)) {
            result.insert(std::stoi(match[1].str()));
        }
    }
    return result;
}

InheritableDescriptor::InheritableDescriptor()
    : mFd(::open("/dev/null", O_RDONLY))
{
}

InheritableDescriptor::~InheritableDescriptor()
{
    if (mFd >= 0) {
        ::close(mFd);
    }
}

} // namespace DescriptorListing
