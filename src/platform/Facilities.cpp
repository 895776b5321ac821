/*
 * Forwards each call unchanged to the function of the same name in PosixFacilities and hands its
 * result back as it came, so that callers depend on this namespace alone. Nothing is stored
 * between calls and no argument is checked on the way: failure values, waiting and the running of
 * callbacks are those of the forwarded call.
 */
#include "platform/Facilities.h"

#include "platform/posix/PosixFacilities.h"

namespace Facilities {

bool executablePath(std::string& path, std::size_t capacity)
{
    return PosixFacilities::executablePath(path, capacity);
}

std::string bundlePath()
{
    return PosixFacilities::bundlePath();
}

int runBundle(const std::string& bundlePath, const std::vector<std::string>& arguments)
{
    return PosixFacilities::runBundle(bundlePath, arguments);
}

bool inForegroundOfTerminal()
{
    return PosixFacilities::inForegroundOfTerminal();
}

int runBundleInForeground(const std::string& bundlePath, const std::vector<std::string>& arguments)
{
    return PosixFacilities::runBundleInForeground(bundlePath, arguments);
}

bool openInThisProcess(const std::string& path)
{
    return PosixFacilities::openInThisProcess(path);
}

FolderWatch watchFolder(const std::string& folder, std::chrono::steady_clock::time_point deadline,
                        const std::function<bool()>& armed,
                        const std::function<bool(const std::string& name, FolderChange change)>& changed)
{
    return PosixFacilities::watchFolder(folder, deadline, armed, changed);
}

} // namespace Facilities
