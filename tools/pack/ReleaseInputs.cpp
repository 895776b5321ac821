/*
 * Inspects jars, runtimes, bundles and native packages through static functions that share no
 * state. ZIP entries are read into memory by readEntry, release files are scanned line by line by
 * releaseFileValue, and property lists go through PlistFile. The bundle and package variants of a
 * lookup differ in where the Info.plist comes from; for a class path, the package is unpacked and
 * then handled as a bundle.
 */
#include "ReleaseInputs.h"

#include <minizip/unzip.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "PackCommand.h"
#include "PlistFile.h"
#include "file/File.h"
#include "settings/BundleInfo.h"

namespace fs = std::filesystem;

namespace {

struct UnzipClose {
    void operator()(void* archive) const { unzClose(archive); }
};
using UnzipHandle = std::unique_ptr<void, UnzipClose>;

// An Info.plist or a release file is a few kilobytes; anything this large is neither.
constexpr uLong kMaxPlistBytes = 1 << 20;

// The archive's entry `name`, whole; "" when it is missing, too large or unreadable.
std::string readEntry(const std::string& archivePath, const char* name)
{
    const UnzipHandle archive(unzOpen64(archivePath.c_str()));
    unz_file_info info {};
    // The order matters: the entry must be located before its size can be asked, and the size is
    // checked before a buffer of that size is allocated. The 1 makes the name match
    // case-sensitive.
    if (!archive || unzLocateFile(archive.get(), name, 1) != UNZ_OK ||
        unzGetCurrentFileInfo(archive.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.uncompressed_size > kMaxPlistBytes || unzOpenCurrentFile(archive.get()) != UNZ_OK) {
        return std::string();
    }
    std::string data(info.uncompressed_size, '\0');
    // One call asks for the full declared size. A short read or a negative error code differs from
    // it, so a truncated entry yields "" and never a part of the text. An entry that is really
    // empty yields "" too.
    const int read = unzReadCurrentFile(archive.get(), data.data(), static_cast<unsigned>(data.size()));
    // Closing checks the entry's CRC-32 once all of it was read.
    const bool whole = read == static_cast<int>(data.size()) && unzCloseCurrentFile(archive.get()) == UNZ_OK;
    return whole ? data : std::string();
}

// Tells a missing entry from one that is there but empty or unreadable, which readEntry reports
// alike as "".
bool hasEntry(const std::string& archivePath, const char* name)
{
    const UnzipHandle archive(unzOpen64(archivePath.c_str()));
    return archive && unzLocateFile(archive.get(), name, 1) == UNZ_OK;
}

bool isIdentifier(const std::string& part)
{
    // The casts keep bytes above 127 from reaching the character tests as negative values, for
    // which their behaviour is undefined.
    if (part.empty() || std::isdigit(static_cast<unsigned char>(part[0]))) {
        return false;
    }
    for (const char c : part) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') {
            return false;
        }
    }
    return true;
}

// The value of KEY="value" (quotes optional) in a runtime's release file.
std::string releaseValue(const std::string& line, const std::string& key)
{
    // The "=" is part of the comparison, so MODULES does not match a line that starts with
    // MODULES_EXTRA=.
    if (line.compare(0, key.size() + 1, key + "=") != 0) {
        return std::string();
    }
    std::string value = line.substr(key.size() + 1);
    // Trailing blanks and the \r of a CRLF line go first, or the closing quote would not be the
    // last character: "21" followed by \r becomes "21", then 21.
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
        value.pop_back();
    }
    // A lone quote is both front and back; the size test keeps size() - 2 from wrapping around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// The value of `key` in the text of a runtime's release file.
std::string releaseFileValue(std::istream& in, const std::string& key)
{
    std::string line;
    // The first line with a non-empty value wins, and a line such as MODULES="" is passed over as
    // if absent. A stream that failed to open ends the loop at once, which gives "".
    while (std::getline(in, line)) {
        const std::string value = releaseValue(line, key);
        if (!value.empty()) {
            return value;
        }
    }
    return std::string();
}

} // namespace

bool ReleaseInputs::isClassName(const std::string& name)
{
    std::size_t start = 0;
    // Checks one part per round, up to the next dot or the end. In "a..b" the middle part is
    // empty, and in "a." the last one is, so both names are refused.
    for (;;) {
        const std::size_t dot = name.find('.', start);
        if (!isIdentifier(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start))) {
            return false;
        }
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
}

bool ReleaseInputs::checkJar(const std::string& jar, const std::string& mainClass, std::string& error)
{
    if (!File(jar).isFile()) {
        error = jar + " is not a file";
        return false;
    }
    const UnzipHandle archive(unzOpen64(jar.c_str()));
    if (!archive) {
        error = jar + " is no jar: not a ZIP archive";
        return false;
    }
    // Turns the class name into its entry in the jar: net.larkspire.launcher.Main is looked up as
    // net/larkspire/launcher/Main.class.
    std::string entry = mainClass;
    for (char& c : entry) {
        c = c == '.' ? '/' : c;
    }
    entry += ".class";
    if (unzLocateFile(archive.get(), entry.c_str(), 1) != UNZ_OK) {
        error = jar + " lacks the main class " + mainClass + " (" + entry + ")";
        return false;
    }
    return true;
}

bool ReleaseInputs::checkRuntime(const std::string& home, std::string& error)
{
    if (!File(home + "/lib/modules").isFile()) {
        error = home + " is no runtime: lib/modules is missing";
        return false;
    }
    // Only existence is asked, not the kind of file, because the library may be a link to the JVM
    // or a copy of it.
    if (!File(home + "/lib/jli/libjli.dylib").exist()) {
        error = home + " is no runtime: the JVM library lib/jli/libjli.dylib is missing";
        return false;
    }
    return true;
}

bool ReleaseInputs::isCopyOfTheJvm(const std::string& libjli)
{
    const fs::path jvm = fs::path(libjli).parent_path() / jvmLinkText();
    std::error_code ec;
    // symlink_status does not follow links, so a link to the JVM is not taken for a copy. When
    // both sizes fail to read they compare equal as the same error value, and `ec` catches that
    // case.
    if (!fs::is_regular_file(fs::symlink_status(libjli, ec)) || !fs::is_regular_file(fs::symlink_status(jvm, ec)) ||
        fs::file_size(libjli, ec) != fs::file_size(jvm, ec) || ec) {
        return false;
    }
    std::ifstream first(libjli, std::ios::binary);
    std::ifstream second(jvm, std::ios::binary);
    std::vector<char> left(1 << 20);
    std::vector<char> right(left.size());
    // Compares in blocks of 1 MiB; files of 2.5 MiB take three rounds, the last with half a block.
    // The short read sets end-of-file and stops the loop.
    while (first && second) {
        first.read(left.data(), static_cast<std::streamsize>(left.size()));
        second.read(right.data(), static_cast<std::streamsize>(right.size()));
        if (first.gcount() != second.gcount() ||
            std::memcmp(left.data(), right.data(), static_cast<size_t>(first.gcount())) != 0) {
            return false;
        }
    }
    // Reaching the end of both files is the proof that all bytes were compared. A file that could
    // not be opened never gets there, so the answer is false.
    return first.eof() && second.eof() && !first.bad() && !second.bad();
}

std::string ReleaseInputs::runtimeVersion(const std::string& home)
{
    std::ifstream in(home + "/release");
    return releaseFileValue(in, "JAVA_VERSION");
}

std::string ReleaseInputs::runtimeModules(const std::string& home)
{
    std::ifstream in(home + "/release");
    return releaseFileValue(in, "MODULES");
}

std::string ReleaseInputs::releaseModules(const std::string& releaseText)
{
    std::istringstream in(releaseText);
    return releaseFileValue(in, "MODULES");
}

std::string ReleaseInputs::archiveEntry(const std::string& archive, const std::string& name)
{
    return readEntry(archive, name.c_str());
}

std::string ReleaseInputs::bundleRuntime(const std::string& bundle)
{
    const std::string parent = bundle + "/Contents/runtime/jre-x64";
    std::vector<std::string> homes;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        // Staging and set-aside copies end in _tmp; they are never the runtime.
        const bool staging = name.size() >= 4 && name.compare(name.size() - 4, 4, "_tmp") == 0;
        if (entry.is_directory(ec) && !staging) {
            homes.push_back(entry.path().string());
        }
    }
    // With two or more homes nothing says which one is meant, so that gives "" just like none. A
    // missing parent directory yields no entries and ends here too.
    return homes.size() == 1 ? homes.front() : std::string();
}

std::string ReleaseInputs::bundleMainClass(const std::string& bundle)
{
    const std::string named = PlistFile::readString(bundle + "/Contents/Info.plist", "LKMainClass");
    // An unreadable Info.plist also ends in the default, as readString does not tell it from a
    // missing key.
    return named.empty() ? defaultMainClass() : named;
}

std::string ReleaseInputs::packageMainClass(const std::string& nativePackage)
{
    const std::string named = PlistFile::stringIn(readEntry(nativePackage, "Contents/Info.plist"), "LKMainClass");
    return named.empty() ? defaultMainClass() : named;
}

bool ReleaseInputs::bundleClassPath(const std::string& bundle, std::vector<std::string>& paths, std::string& error)
{
    const std::string plist = bundle + "/Contents/Info.plist";
    std::vector<std::string> entries;
    const PropertyListFile::Lookup lookup = PlistFile::readStrings(plist, "LKClassPath", entries);
    // Only Mistyped fails. Without the key there are no entries to check, and the result is true
    // with an empty list.
    if (lookup == PropertyListFile::Lookup::Mistyped) {
        error = plist + " is unreadable or its LKClassPath is no array of strings";
        return false;
    }
    paths.clear();
    for (const std::string& entry : entries) {
        // Checked before the entry is joined to the bundle's path, so a refused entry is never
        // looked up on disk. After a failure `paths` may hold the entries that passed earlier; use
        // it only when the result is true.
        if (!BundleInfo::isPathInsideBundle(entry)) {
            error = "the LKClassPath entry '" + entry + "' of " + plist + " is no path inside the bundle";
            return false;
        }
        if (!File(bundle + "/" + entry).exist()) {
            error = "the LKClassPath entry " + entry + " of " + plist + " is missing from the bundle";
            return false;
        }
        paths.push_back(bundle + "/" + entry);
    }
    return true;
}

bool ReleaseInputs::packageClassPath(const std::string& nativePackage, const std::string& scratch,
                                     std::vector<std::string>& paths, std::string& error)
{
    std::vector<std::string> entries;
    // An empty text alone does not say why it is empty, so hasEntry decides: no such entry means
    // no class path, while one that could not be read goes on to stringsIn and comes back as
    // Mistyped.
    const std::string info = readEntry(nativePackage, "Contents/Info.plist");
    // A package without an Info.plist gives its players no class path.
    const PropertyListFile::Lookup lookup = info.empty() && !hasEntry(nativePackage, "Contents/Info.plist")
                                                ? PropertyListFile::Lookup::Missing
                                                : PlistFile::stringsIn(info, "LKClassPath", entries);
    paths.clear();
    if (lookup == PropertyListFile::Lookup::Mistyped) {
        error = "the Contents/Info.plist of " + nativePackage + " is unreadable or its LKClassPath is no array of "
                "strings";
        return false;
    }
    // Unpacking is costly and needed only to check the files, so without entries `scratch` stays
    // untouched.
    if (entries.empty()) {
        return true;
    }
    if (runPackCommand("unzip", {nativePackage, scratch}) != 0) {
        error = "cannot unpack " + nativePackage + " to read its class path";
        return false;
    }
    // Reads the property list again from the unpacked copy and checks each file there. The paths
    // it returns hold only as long as `scratch` exists.
    return bundleClassPath(scratch, paths, error);
}

std::string ReleaseInputs::bundlePublicKeys(const std::string& bundle)
{
    return PlistFile::readString(bundle + "/Contents/Info.plist", "LKPublicKey");
}

std::string ReleaseInputs::packagePublicKeys(const std::string& nativePackage)
{
    // An unreadable package, a missing Info.plist and a missing key all give "", and the text is
    // not checked to be a list of keys.
    return PlistFile::stringIn(readEntry(nativePackage, "Contents/Info.plist"), "LKPublicKey");
}
