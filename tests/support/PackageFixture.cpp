/*
 * Makes and unpacks zip archives through two embedded Python scripts, and inspects the results in
 * C++. The entries reach the first script in a temporary spec file beside the archive, one
 * tab-separated line each, so the columns written by make and those split by the script must stay
 * in step. The listing and the range reader work directly on the file system and need no Python.
 */
#include "support/PackageFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A deflated file "a" with mode 0644 and data "hi" arrives as f, D, 644, 61, 6869. Only the line
// end is stripped, because an entry without data ends in a tab that the five-way split needs. The
// Unix type and mode go into the upper 16 bits of external_attr, and 0x10 is the DOS directory
// flag. Unseekable offers no seek, which makes zipfile put sizes and CRC after the data.
const char* const kMakeScript = R"(
import io, sys, zipfile
archive, spec, descriptors = sys.argv[1], sys.argv[2], sys.argv[3] == '1'
types = {'f': 0o100000, 'd': 0o040000, 'l': 0o120000}
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(archive, 'wb') as raw:
    with zipfile.ZipFile(Unseekable(raw) if descriptors else raw, 'w') as z:
        for line in open(spec):
            kind, method, mode, name, data = line.rstrip('\n').split('\t')
            info = zipfile.ZipInfo(bytes.fromhex(name).decode() + ('/' if kind == 'd' else ''))
            info.compress_type = zipfile.ZIP_DEFLATED if method == 'D' else zipfile.ZIP_STORED
            info.external_attr = ((types[kind] | int(mode, 8)) << 16) | (0x10 if kind == 'd' else 0)
            z.writestr(info, bytes.fromhex(data))
)";

// Links are created last for two reasons: no file is then written through one, and the walk, whose
// directory lists include links to directories, cannot chmod a link's target. Modes are set
// explicitly because the umask would otherwise cut them, and the walk also covers parent
// directories that have no entry of their own.
const char* const kExtractScript = R"(
import os, stat, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
target = sys.argv[2]
os.makedirs(target, exist_ok=True)
links = []
for i in z.infolist():
    mode = i.external_attr >> 16
    path = os.path.join(target, i.filename)
    if stat.S_ISLNK(mode):
        links.append((z.read(i).decode(), path))
    elif i.filename.endswith('/'):
        os.makedirs(path, exist_ok=True)
        os.chmod(path, 0o755)
    else:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(z.read(i))
        os.chmod(path, 0o755 if mode & 0o111 else 0o644)
for text, path in links:
    os.makedirs(os.path.dirname(path), exist_ok=True)
for root, dirs, files in os.walk(target):
    for d in dirs:
        os.chmod(os.path.join(root, d), 0o755)
for text, path in links:
    os.symlink(text, path)
)";

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The unsigned type matters: a byte such as 0xEF could be negative as a plain char and index
    // before the table. Hex also keeps tabs and line ends in names or data from breaking the
    // spec's columns.
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

char kindLetter(PackageFixtureEntry::Kind kind)
{
    // These letters are the keys of `types` in kMakeScript.
    return kind == PackageFixtureEntry::Directory ? 'd' : kind == PackageFixtureEntry::Link ? 'l' : 'f';
}

} // namespace

ToolResult PackageFixture::make(const std::string& archive, const std::vector<PackageFixtureEntry>& entries,
                                bool dataDescriptors)
{
    const std::string specPath = archive + ".spec";
    {
        // The enclosing block closes the stream, so the whole spec is on disk before Python opens
        // it.
        std::ofstream spec(specPath, std::ios::binary | std::ios::trunc);
        for (const PackageFixtureEntry& entry : entries) {
            std::ostringstream mode;
            mode << std::oct << entry.mode;
            spec << kindLetter(entry.kind) << '\t' << (entry.deflated ? 'D' : 'S') << '\t' << mode.str() << '\t'
                 << hex(entry.name) << '\t' << hex(entry.data) << '\n';
        }
    }
    // Kept in a variable so that the spec file is removed whether or not the script succeeded.
    const ToolResult result = FixtureTools::python(kMakeScript, {archive, specPath, dataDescriptors ? "1" : "0"});
    ::unlink(specPath.c_str());
    return result;
}

ToolResult PackageFixture::extract(const std::string& archive, const std::string& directory)
{
    return FixtureTools::python(kExtractScript, {archive, directory});
}

std::map<std::string, std::string> PackageFixture::listing(const std::string& directory)
{
    std::map<std::string, std::string> result;
    std::error_code error;
    const fs::recursive_directory_iterator end;
    // The iterator does not descend into linked directories by default. A directory that cannot be
    // opened sets `error` before the first test and gives an empty map.
    for (auto it = fs::recursive_directory_iterator(directory, error); !error && it != end; it.increment(error)) {
        const std::string path = it->path().string();
        const std::string relative = fs::relative(it->path(), directory, error).generic_string();
        struct stat info;
        // lstat describes a link itself, not what it points to. An entry that fails here stays
        // visible in the result instead of vanishing.
        if (::lstat(path.c_str(), &info) != 0) {
            result[relative] = "unreadable";
            continue;
        }
        std::ostringstream mode;
        // Drops the file type bits but keeps setuid, setgid and sticky: 0100644 becomes "644".
        mode << std::oct << (info.st_mode & 07777);
        if (S_ISLNK(info.st_mode)) {
            result[relative] = "link " + fs::read_symlink(it->path(), error).string();
        } else if (S_ISDIR(info.st_mode)) {
            result[relative] = "directory " + mode.str();
        } else {
            result[relative] = "file " + mode.str() + " " + TempDir::read(path);
        }
    }
    return result;
}

std::string PackageFixture::readRange(const std::string& path, unsigned long long first, unsigned long long length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(first));
    std::string bytes(length, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(length));
    // Cuts the buffer to what was really read: 5 bytes asked for at offset 8 of a 10-byte file
    // give 2, and a missing file gives none.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}
