/*
 * Checks how an installed app bundle is compared with package indexes, both index against index
 * and index against the files on disk. The entries of kBundle are the common starting point:
 * indexOf zips a list of them through Python and builds a BundleIndex from the archive, while
 * installBundle lays the same entries out as real files. The tests then alter one side and expect
 * the text naming the difference, empty when there is none. Further tests cover the list of
 * dropped entries and the reading of the saved record.
 */
#include "config/InstalledBundle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

#include "archive/BundleIndex.h"
#include "support/FixtureTools.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// One entry of a package as Python's zipfile writes it.
struct Made {
    // Relative to the bundle's root and without a trailing slash; the script adds the slash that
    // marks a directory in a zip.
    std::string path;
    BundleIndex::Kind kind;
    // Permission bits only. The script adds the file type, so a File with 0644 is written as
    // 0o100644.
    unsigned mode;
    std::string data; // a link's text for a link
    bool stored = false;
};

// Takes the archive's path and a JSON list of entries as arguments. A zip entry keeps its Unix
// mode in the upper 16 bits of external_attr, hence the shift; the type bits there are what tell a
// link from a file, since a link's target is stored as ordinary entry data.
const char* const kZipScript = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for e in json.loads(sys.argv[2]):
        kind = {'file': 0o100000, 'directory': 0o040000, 'link': 0o120000}[e['kind']]
        info = zipfile.ZipInfo(e['path'] + ('/' if e['kind'] == 'directory' else ''))
        info.external_attr = (kind | e['mode']) << 16
        info.compress_type = zipfile.ZIP_STORED if e['stored'] else zipfile.ZIP_DEFLATED
        z.writestr(info, e['data'])
)";

// Order matters twice. Parents come before their children so that installBundle can create them in
// one pass, and the tests pick entries by position: 1 is Info.plist, 2 the MacOS directory, 3 the
// launcher, 5 libjvm and 6 the link libjli. Insert new entries at the end or adjust those
// positions.
const std::vector<Made> kBundle = {
    {"Contents", BundleIndex::Kind::Directory, 0755, ""},
    {"Contents/Info.plist", BundleIndex::Kind::File, 0644, "<plist>Larkspire</plist>"},
    {"Contents/MacOS", BundleIndex::Kind::Directory, 0755, ""},
    {"Contents/MacOS/launcher", BundleIndex::Kind::File, 0755, "launcher program"},
    {"Contents/runtime", BundleIndex::Kind::Directory, 0755, ""},
    {"Contents/runtime/libjvm", BundleIndex::Kind::File, 0644, "the virtual machine"},
    {"Contents/runtime/libjli", BundleIndex::Kind::Link, 0777, "libjvm"},
};

class InstalledBundleTest : public ::testing::Test {
protected:
    // The index of a package made by Python's zipfile from `entries`.
    BundleIndex indexOf(const std::vector<Made>& entries)
    {
        // Indexed by the numeric value of BundleIndex::Kind, so the words must stay in the order
        // of its enumerators; they are also the keys of the script's kind table.
        static const char* const kinds[] = {"file", "directory", "link"};
        Json::Value list(Json::arrayValue);
        for (const Made& made : entries) {
            Json::Value entry;
            entry["path"] = made.path;
            entry["kind"] = kinds[static_cast<int>(made.kind)];
            entry["mode"] = made.mode;
            entry["data"] = made.data;
            entry["stored"] = made.stored;
            list.append(entry);
        }
        // The counter gives each package its own name (package1.zip, package2.zip), so a test can
        // hold several indexes without one archive overwriting another.
        const std::string package = mDir.file("package" + std::to_string(++mPackages) + ".zip");
        const ToolResult made = FixtureTools::python(kZipScript, {package, Json::FastWriter().write(list)});
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns an index. After a failure the helper carries on and returns
        // whatever index it has.
        EXPECT_TRUE(made.ok()) << made.output;
        BundleIndex index;
        std::string error;
        EXPECT_TRUE(index.build(package, error)) << error;
        return index;
    }

    // The bundle as an install of kBundle leaves it.
    std::string installBundle()
    {
        const std::string bundle = mDir.file("Larkspire.app");
        for (const Made& made : kBundle) {
            const std::string path = bundle + "/" + made.path;
            if (made.kind == BundleIndex::Kind::Directory) {
                fs::create_directories(path);
            } else if (made.kind == BundleIndex::Kind::Link) {
                // The target is stored as written, so "libjvm" resolves next to the link, in
                // Contents/runtime.
                fs::create_symlink(made.data, path);
            } else {
                mDir.write("Larkspire.app/" + made.path, made.data);
                // Set explicitly so that the umask has no say in a file's mode; directories keep
                // the mode they were created with.
                fs::permissions(path, static_cast<fs::perms>(made.mode));
            }
        }
        return bundle;
    }

    TempDir mDir;
    int mPackages = 0;
};

// Gives a copy of kBundle with one change applied, so a case states only what differs and the
// shared list stays intact for the next one.
std::vector<Made> with(const std::function<void(std::vector<Made>&)>& change)
{
    std::vector<Made> entries = kBundle;
    change(entries);
    return entries;
}

// Each case compares the index of kBundle with that of a changed package. Changes of content are
// told apart by length: "Larkspire2" makes the plist one byte longer and reports size, while
// "machinE" keeps the length and reports sha256. Of the mode, only the executable bit of a file
// counts: 0644 to 0600 is no difference, 0755 to 0644 is one.
TEST_F(InstalledBundleTest, TheRecordDiffersWhereTheInstallWouldChangeSomething)
{
    const BundleIndex installed = indexOf(kBundle);
    const struct {
        const char* name;
        std::vector<Made> next;
        // Empty for no difference, otherwise the entry's path, a colon and the reason.
        std::string difference;
    } cases[] = {
        {"the same", kBundle, ""},
        // Offsets and compression move, what is installed stays.
        {"made again in another order, stored",
         with([](std::vector<Made>& e) {
             std::reverse(e.begin(), e.end());
             for (Made& m : e) {
                 m.stored = true;
             }
         }),
         ""},
        {"other mode bits, same executable bit", with([](std::vector<Made>& e) { e[1].mode = 0600; }), ""},
        {"a directory's mode", with([](std::vector<Made>& e) { e[2].mode = 0700; }), ""},
        {"Info.plist's contents", with([](std::vector<Made>& e) { e[1].data = "<plist>Larkspire2</plist>"; }),
         "Contents/Info.plist: size"},
        {"same size, other bytes", with([](std::vector<Made>& e) { e[5].data = "the virtual machinE"; }),
         "Contents/runtime/libjvm: sha256"},
        {"a program no longer executable", with([](std::vector<Made>& e) { e[3].mode = 0644; }),
         "Contents/MacOS/launcher: mode"},
        {"a link's text", with([](std::vector<Made>& e) { e[6].data = "libjvX"; }),
         "Contents/runtime/libjli: sha256"},
        {"a file where a link was",
         with([](std::vector<Made>& e) {
             // The data stays "libjvm", so size and digest still agree; the mode changes too, yet
             // the kind is what gets reported.
             e[6].kind = BundleIndex::Kind::File;
             e[6].mode = 0644;
         }),
         "Contents/runtime/libjli: kind"},
        {"a new file",
         with([](std::vector<Made>& e) { e.push_back({"Contents/Resources.txt", BundleIndex::Kind::File, 0644, "x"}); }),
         "Contents/Resources.txt: new file"},
        {"a dropped file", with([](std::vector<Made>& e) { e.erase(e.begin() + 5); }),
         "Contents/runtime/libjvm: dropped file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InstalledBundle::differenceOfRecord(installed, indexOf(c.next)), c.difference) << c.name;
    }
}

// Here the index stays fixed and the files on disk are changed. A link whose text changed is
// reported as "link", not as the "sha256" that the comparison of two indexes gives.
TEST_F(InstalledBundleTest, TheInstalledFilesDifferWhereTheyAreNotWhatTheIndexLists)
{
    const BundleIndex index = indexOf(kBundle);
    const struct {
        const char* name;
        // Gets the bundle's full path. Cases that write through mDir capture the fixture instead
        // and name the file relative to the temporary directory.
        std::function<void(const std::string& bundle)> change;
        std::string difference;
    } cases[] = {
        {"as installed", [](const std::string&) {}, ""},
        // What the index does not list is not looked at; the install sets modes itself.
        {"a player's file beside", [this](const std::string&) { mDir.write("Larkspire.app/Contents/notes", "x"); },
         ""},
        {"another mode", [](const std::string& b) { fs::permissions(b + "/Contents/Info.plist", fs::perms(0755)); },
         ""},
        {"a file changed in place",
         [this](const std::string&) { mDir.write("Larkspire.app/Contents/runtime/libjvm", "the virtual machinE"); },
         "Contents/runtime/libjvm: sha256"},
        {"a file grown",
         [this](const std::string&) { mDir.write("Larkspire.app/Contents/Info.plist", "<plist>Larkspire Next</plist>"); },
         "Contents/Info.plist: size"},
        {"a file gone", [](const std::string& b) { fs::remove(b + "/Contents/MacOS/launcher"); },
         "Contents/MacOS/launcher: missing"},
        {"a link's text",
         [](const std::string& b) {
             // The old link has to go first, as create_symlink throws when the name is taken.
             fs::remove(b + "/Contents/runtime/libjli");
             fs::create_symlink("libjvX", b + "/Contents/runtime/libjli");
         },
         "Contents/runtime/libjli: link"},
        {"a file where a link was",
         [this](const std::string& b) {
             // Without this removal, opening the name for writing would follow the link and change
             // libjvm. The new file holds the link's former text, so only its kind differs.
             fs::remove(b + "/Contents/runtime/libjli");
             mDir.write("Larkspire.app/Contents/runtime/libjli", "libjvm");
         },
         "Contents/runtime/libjli: kind"},
        // The same files, reached through a link: not what was installed.
        {"a directory that is a link",
         [](const std::string& b) {
             // The target is relative to Contents, so "../elsewhere" leads back to the moved
             // directory inside the bundle, and the launcher can still be opened under its old
             // path with the same bytes.
             fs::rename(b + "/Contents/MacOS", b + "/elsewhere");
             fs::create_symlink("../elsewhere", b + "/Contents/MacOS");
         },
         "Contents/MacOS: kind"},
    };
    for (const auto& c : cases) {
        // Start over for each case: a leftover link would make installBundle throw, and earlier
        // changes would show up in later results.
        fs::remove_all(mDir.file("Larkspire.app"));
        fs::remove_all(mDir.file("elsewhere"));
        const std::string bundle = installBundle();
        c.change(bundle);
        EXPECT_EQ(InstalledBundle::differenceOnDisk(bundle, index), c.difference) << c.name;
    }
}

// With only the two files in the index, no entry for Contents/MacOS exists whose kind could give
// the link away. The launcher's own check has to notice that a parent directory is a link and
// report the file as missing, although its bytes are reachable.
TEST_F(InstalledBundleTest, AFileReachedThroughALinkIsMissingEvenWithoutItsDirectoryEntry)
{
    const std::vector<Made> filesOnly = {kBundle[1], kBundle[3]};
    const std::string bundle = installBundle();
    fs::rename(bundle + "/Contents/MacOS", mDir.file("elsewhere"));
    fs::create_symlink(mDir.file("elsewhere"), bundle + "/Contents/MacOS");
    EXPECT_EQ(InstalledBundle::differenceOnDisk(bundle, indexOf(filesOnly)), "Contents/MacOS/launcher: missing");
}

TEST_F(InstalledBundleTest, DroppedAreTheEntriesTheNextIndexLacks)
{
    const BundleIndex previous = indexOf(kBundle);
    // Removes positions 5 and 6, libjvm and libjli, and adds libnew, which must not turn up in the
    // result.
    const BundleIndex next = indexOf(with([](std::vector<Made>& e) {
        e.erase(e.begin() + 5, e.end());
        e.push_back({"Contents/runtime/libnew", BundleIndex::Kind::File, 0644, "new"});
    }));
    std::vector<std::string> paths;
    for (const BundleIndex::Entry& entry : InstalledBundle::dropped(previous, next)) {
        paths.push_back(entry.path);
    }
    // The order is part of the expectation: libjli comes before libjvm, although kBundle lists
    // them the other way round.
    EXPECT_EQ(paths, (std::vector<std::string>{"Contents/runtime/libjli", "Contents/runtime/libjvm"}));
    EXPECT_TRUE(InstalledBundle::dropped(previous, previous).empty());
}

TEST_F(InstalledBundleTest, TheRecordIsReadOnlyFromARegularFileAtItsName)
{
    const std::string folder = mDir.file("data");
    fs::create_directories(folder);
    EXPECT_EQ(InstalledBundle::readRecord(folder), "") << "none yet";
    // Spells the record's name out, which ties recordPath to it: the rename below throws if
    // recordPath names another file.
    mDir.write("data/installedIndex.json", "{\"format\": 1}");
    EXPECT_EQ(InstalledBundle::readRecord(folder), "{\"format\": 1}");
    // Moving the valid record and linking back to it keeps its contents readable through the name,
    // so the empty result can only come from the name being a link.
    fs::rename(InstalledBundle::recordPath(folder), mDir.file("elsewhere.json"));
    fs::create_symlink(mDir.file("elsewhere.json"), InstalledBundle::recordPath(folder));
    EXPECT_EQ(InstalledBundle::readRecord(folder), "") << "a link";
    // Removes the link itself and not its target, freeing the name for the directory.
    fs::remove(InstalledBundle::recordPath(folder));
    fs::create_directory(InstalledBundle::recordPath(folder));
    EXPECT_EQ(InstalledBundle::readRecord(folder), "") << "a directory";
}

} // namespace
