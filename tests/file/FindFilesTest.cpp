/*
 * Checks File::findFiles against a real directory tree that is built anew for each test: which
 * entries a search type collects, in what order, and that results are appended. Expected lists
 * that depend on order are worked out at run time from readdir and stat, because a file system may
 * list entries in any order. The fixture builds the tree, search() runs one query from its root,
 * and paths() turns the found File objects into strings that can be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "file/File.h"
#include "file/FindFilesPatterns.h"
#include "support/TempDir.h"

namespace {

std::vector<std::string> paths(const std::vector<File>& files)
{
    std::vector<std::string> result;
    for (const File& file : files) {
        result.push_back(file.getPath());
    }
    return result;
}

// The names in the order the file system lists them, as the search must keep it.
std::vector<std::string> listing(const std::string& directory)
{
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, just like one without entries.
    if (DIR* handle = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(handle)) {
            const std::string name = entry->d_name;
            // readdir reports these two as well; the recursive walk below would never end if they
            // were kept.
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(handle);
    }
    return names;
}

// stat() follows links, so a link to a directory counts as a directory. For a dangling link stat()
// fails, and the answer is false.
bool isDirectory(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A runtime directory: d_tmp and tmpdir and a link to one of them, files
// a.tmp.txt, x and .hidden, a dangling link, and files inside the subdirectories.
class FindFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.file("runtime");
        dir.write("runtime/d_tmp/inner.txt", "1");
        dir.write("runtime/d_tmp/nested/deep", "2");
        dir.write("runtime/tmpdir/other", "3");
        dir.write("runtime/a.tmp.txt", "4");
        dir.write("runtime/x", "5");
        dir.write("runtime/.hidden", "6");
        ASSERT_EQ(::symlink((root + "/tmpdir").c_str(), (root + "/dirLink").c_str()), 0);
        // symlink() does not check its target. Nothing named gone is ever created, so this link
        // stays dangling.
        ASSERT_EQ(::symlink((root + "/gone").c_str(), (root + "/dangling").c_str()), 0);
    }

    std::vector<std::string> search(File::FileSearchType type, const std::string& pattern, bool recursive)
    {
        std::vector<File> result;
        File(root).findFiles(type, pattern, recursive, result);
        return paths(result);
    }

    TempDir dir;
    std::string root;
};

} // namespace

TEST_F(FindFiles, KindsAndPatterns)
{
    // Of d_tmp, tmpdir and dirLink only the first ends in _tmp. With a single match the listing
    // order does not matter.
    EXPECT_EQ(search(File::Directories, FindFilesPatterns::mFilesSuffixedWith_tmp, false),
              std::vector<std::string>{root + "/d_tmp"});
    // The directories d_tmp and tmpdir contain tmp too, but the search type leaves them out.
    EXPECT_EQ(search(File::Files, FindFilesPatterns::mFilesContainingTmp, false),
              std::vector<std::string>{root + "/a.tmp.txt"});

    std::vector<std::string> directories;
    std::vector<std::string> files;
    for (const std::string& name : listing(root)) {
        // isDirectory() is false for the dangling link, so without this skip it would land among
        // the expected files.
        if (name == "dangling") {
            continue;
        }
        (isDirectory(root + "/" + name) ? directories : files).push_back(root + "/" + name);
    }
    EXPECT_EQ(search(File::Directories, FindFilesPatterns::mAllFiles, false), directories)
        << "every subdirectory, a link to one included, in listing order";
    EXPECT_EQ(search(File::Files, FindFilesPatterns::mAllFiles, false), files)
        << "regular and hidden files in listing order; no directory, link to one or dangling link";

    std::vector<std::string> both = directories;
    both.insert(both.end(), files.begin(), files.end());
    EXPECT_EQ(search(static_cast<File::FileSearchType>(3), FindFilesPatterns::mAllFiles, false), both)
        << "another type collects both kinds, directories first";
}

TEST_F(FindFiles, DirectoriesAreMatchedByFullPathFilesByName)
{
    // Every directory's full path contains "runtime", no name does.
    const std::string pattern = "self LIKE '*runtime*'";
    EXPECT_EQ(search(File::Directories, pattern, false).size(), 3u) << "d_tmp, tmpdir and dirLink";
    EXPECT_TRUE(search(File::Files, pattern, false).empty());
    // Files are compared by name alone: the full path ends in /x and would not match a pattern
    // that has to cover all of it.
    EXPECT_EQ(search(File::Files, "self LIKE 'x'", false), std::vector<std::string>{root + "/x"});
    EXPECT_TRUE(search(File::Directories, "self LIKE 'd_tmp'", false).empty()) << "a bare name is not a full path";
}

TEST_F(FindFiles, RecursiveOrderAndFilesBelowUncollectedDirectories)
{
    std::vector<std::string> expected;
    // For each subdirectory in listing order: itself, then what is below it; then the own files.
    std::function<void(const std::string&)> walk = [&](const std::string& directory) {
        // Files are held back per directory, so they follow all subdirectories wherever the
        // listing puts them. For d_tmp this gives d_tmp, d_tmp/nested, d_tmp/nested/deep and then
        // d_tmp/inner.txt.
        std::vector<std::string> files;
        for (const std::string& name : listing(directory)) {
            const std::string full = directory + "/" + name;
            // dirLink passes this test too, so what lies in tmpdir is expected a second time below
            // dirLink.
            if (isDirectory(full)) {
                expected.push_back(full);
                walk(full);
            } else if (name != "dangling") {
                files.push_back(full);
            }
        }
        expected.insert(expected.end(), files.begin(), files.end());
    };
    walk(root);
    EXPECT_EQ(search(static_cast<File::FileSearchType>(0), FindFilesPatterns::mAllFiles, true), expected);

    // Neither d_tmp nor nested is collected by this search, yet both must be entered to reach
    // deep.
    const std::vector<std::string> deepFiles = search(File::Files, "self LIKE 'deep'", true);
    EXPECT_EQ(deepFiles, std::vector<std::string>{root + "/d_tmp/nested/deep"});
}

TEST_F(FindFiles, AppendsAndToleratesMissingDirectories)
{
    std::vector<File> result{File("/kept")};
    File(root).findFiles(File::Directories, FindFilesPatterns::mFilesSuffixedWith_tmp, false, result);
    // The same search again adds d_tmp a second time: the result is neither cleared nor freed of
    // duplicates.
    File(root).findFiles(File::Directories, FindFilesPatterns::mFilesSuffixedWith_tmp, false, result);
    EXPECT_EQ(paths(result), (std::vector<std::string>{"/kept", root + "/d_tmp", root + "/d_tmp"}));

    File(dir.file("missing")).findFiles(File::Files, FindFilesPatterns::mAllFiles, true, result);
    File(root + "/x").findFiles(File::Files, FindFilesPatterns::mAllFiles, true, result);
    File("/unused").findFiles(File::Files, FindFilesPatterns::mAllFiles, false, result, dir.file("missing"));
    // Still /kept and d_tmp twice: a missing start, a regular file as start and a missing fifth
    // argument each added nothing.
    EXPECT_EQ(result.size(), 3u);

    // The five-argument form searches the directory it is given.
    std::vector<File> inTmpdir;
    File("/unused").findFiles(File::Files, FindFilesPatterns::mAllFiles, false, inTmpdir, root + "/tmpdir");
    EXPECT_EQ(paths(inTmpdir), std::vector<std::string>{root + "/tmpdir/other"});

    // The only file lies one level down, where a search that is not recursive does not look.
    dir.write("onlyDirectories/a/f", "");
    std::vector<File> onlySubdirectories;
    File(dir.file("onlyDirectories")).findFiles(File::Files, FindFilesPatterns::mAllFiles, false, onlySubdirectories);
    EXPECT_TRUE(onlySubdirectories.empty());
}

TEST_F(FindFiles, LinkLoopIsNotFollowedForever)
{
    // The link points back to the root, so following it would yield tmpdir/up/tmpdir/up and so on
    // without end.
    ASSERT_EQ(::symlink(root.c_str(), (root + "/tmpdir/up").c_str()), 0);
    const std::vector<std::string> found = search(File::Directories, FindFilesPatterns::mAllFiles, true);
    EXPECT_NE(std::find(found.begin(), found.end(), root + "/tmpdir/up"), found.end()) << "the link is collected";
    for (const std::string& path : found) {
        // The collected link ends in /up. Only a path from below it would have a further slash
        // after that.
        EXPECT_EQ(path.find("/up/"), std::string::npos) << "descended into the loop: " << path;
    }
}
