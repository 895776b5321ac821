#include "main/RuntimeFailureRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <istream>
#include <utility>

#include "file/File.h"
#include "main/AppFolderLog.h"
#include "os/DescriptorStream.h"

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

bool RuntimeFailureRecord::asksRepairOf(const std::string& release) const
{
    return exists() && repairedRelease() != release;
}

void RuntimeFailureRecord::write(const std::string& runtimeHome) const
{
    replaceWith(runtimeHome, repairedRelease());
}

void RuntimeFailureRecord::noteRepairOf(const std::string& release) const
{
    replaceWith(line(0), release);
}

void RuntimeFailureRecord::clear() const
{
    unlink(mPath.c_str());
}

void RuntimeFailureRecord::replaceWith(const std::string& runtimeHome, const std::string& release) const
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
