#include "main/RuntimeFailureRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <istream>
#include <utility>

#include "file/File.h"
#include "main/AppFolderLog.h"
#include "os/DescriptorStream.h"

namespace {

// Which directory is at `path` now: its device and inode, "missing" when none.
// An install renames a new runtime into place, so this changes with it.
std::string directoryIdentity(const std::string& path)
{
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) {
        return "missing";
    }
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

} // namespace

RuntimeFailureRecord RuntimeFailureRecord::inAppFolder(const std::string& dataFolderName)
{
    return RuntimeFailureRecord(logPathInAppFolder(dataFolderName, "runtimeFailed"));
}

RuntimeFailureRecord::RuntimeFailureRecord(std::string path)
    : mPath(std::move(path))
{
}

bool RuntimeFailureRecord::exists() const
{
    struct stat status {};
    return lstat(mPath.c_str(), &status) == 0;
}

std::string RuntimeFailureRecord::repairedRelease() const
{
    return line(1);
}

bool RuntimeFailureRecord::repairInstalled() const
{
    // A record from before this line was kept counts as installed, as it did.
    const std::string before = line(2);
    return before.empty() || directoryIdentity(line(0)) != before;
}

bool RuntimeFailureRecord::asksRepairOf(const std::string& release) const
{
    return exists() && (repairedRelease() != release || !repairInstalled());
}

void RuntimeFailureRecord::write(const std::string& runtimeHome) const
{
    replaceWith(runtimeHome, repairedRelease(), line(2));
}

void RuntimeFailureRecord::noteRepairOf(const std::string& release, const std::string& runtimeHome) const
{
    const std::string home = runtimeHome.empty() ? line(0) : runtimeHome;
    replaceWith(home, release, directoryIdentity(home));
}

void RuntimeFailureRecord::clear() const
{
    unlink(mPath.c_str());
}

void RuntimeFailureRecord::replaceWith(const std::string& runtimeHome, const std::string& release,
                                       const std::string& before) const
{
    // Renamed over the record: a start ended halfway (the VM may end the
    // process at any time) leaves the old record or the new one.
    const std::string staged = mPath + ".new";
    {
        DescriptorStream out;
        out.open(staged, std::ios::out | std::ios::trunc);
        out << runtimeHome << '\n';
        if (!release.empty()) {
            out << release << '\n';
            if (!before.empty()) {
                out << before << '\n';
            }
        }
        out.close();
        if (out.fail()) {
            unlink(staged.c_str());
            return;
        }
    }
    if (!File(staged).moveReplacing(mPath)) {
        unlink(staged.c_str());
    }
}

std::string RuntimeFailureRecord::line(int number) const
{
    DescriptorStream in;
    in.openRegularFileForReading(mPath);
    std::string text;
    for (int i = 0; i <= number; ++i) {
        if (!std::getline(in, text)) {
            return "";
        }
    }
    return text;
}
