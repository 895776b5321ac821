/*
 * Starts external tools with their output caught in a pipe, and uses them to make archives for
 * tests. The tool helpers all end in run(), which spawns the program, reads the pipe with drain()
 * until it ends and then collects the status with reap(), both under one deadline. The Python
 * helpers pass a script from this file with -c and hand larger or binary input over in a temporary
 * file beside the archive. sampleData() and classFile() need no tool and build their bytes
 * directly.
 */
#include "support/FixtureTools.h"

#include "os/Spawn.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor, with -1 for none. reset() may be called early and again by the destructor,
// since it leaves -1 behind.
class Fd {
public:
    explicit Fd(int fd = -1)
        : mFd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return mFd; }
    void reset()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
        mFd = -1;
    }

private:
    int mFd;
};

int remainingMilliseconds(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll() takes a negative time-out as "wait for ever". Past the
    // deadline, 0 makes it just look once.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until end of file or the deadline; false at the deadline.
bool drain(int fd, Clock::time_point deadline, std::string& output)
{
    char buffer[8192];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A poll error ends here too, and the caller treats it like the deadline.
        if (ready <= 0) {
            return false;
        }
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A read error counts as the end of the output, just as end of file does. What was read
        // before it stays in `output`.
        if (count <= 0) {
            return true;
        }
        output.append(buffer, static_cast<size_t>(count));
    }
}

// The exit status, or -1 when the program was killed at the deadline or by a signal.
int reap(pid_t pid, Clock::time_point deadline)
{
    int status = 0;
    for (;;) {
        // Asked before the deadline is checked, so a program that has already ended still yields
        // its real status, even when the deadline has passed.
        const pid_t done = Spawn::wait(pid, status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0) {
            return -1;
        }
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait is expected to be short. It collects the
            // killed program, which would otherwise remain a zombie.
            Spawn::wait(pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string result;
    result.reserve(bytes.size() * 2);
    // The unsigned type matters: a byte such as 0xca held in a signed char would be negative and
    // index outside `digits`.
    for (const unsigned char c : bytes) {
        result += digits[c >> 4];
        result += digits[c & 0xF];
    }
    return result;
}

// The letters are the keys of `methods` in kZipScript, so the two must change together.
char methodLetter(ZipFixtureEntry::Method method)
{
    switch (method) {
    case ZipFixtureEntry::Stored:
        return 'S';
    case ZipFixtureEntry::Lzma:
        return 'L';
    case ZipFixtureEntry::Deflated:
        break;
    }
    return 'D';
}

// Arguments are the input, the output and "1" for a known size. The size field is the eight bytes
// after the property byte and the four-byte dictionary size, hence the slice 5:13. It is
// overwritten in place, so the compressed data after it does not move.
const char* const kLzmaAloneScript = R"(
import lzma, struct, sys
data = open(sys.argv[1], 'rb').read()
out = bytearray(lzma.compress(data, format=lzma.FORMAT_ALONE))
if sys.argv[3] == '1':
    out[5:13] = struct.pack('<Q', len(data))
open(sys.argv[2], 'wb').write(out)
)";

// Reads one entry per line from the spec file, as pythonZip() writes it: method letter, name and
// data, split by tabs. Unseekable offers no seek or tell, and this is what makes zipfile put sizes
// and CRCs after the data. The Unix file mode belongs in the upper 16 bits of external_attr, hence
// the shift.
const char* const kZipScript = R"(
import io, sys, zipfile
archive, spec, descriptors = sys.argv[1], sys.argv[2], sys.argv[3] == '1'
methods = {'S': zipfile.ZIP_STORED, 'D': zipfile.ZIP_DEFLATED, 'L': zipfile.ZIP_LZMA}
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(archive, 'wb') as raw:
    with zipfile.ZipFile(Unseekable(raw) if descriptors else raw, 'w') as z:
        for line in open(spec):
            method, name, data = line.rstrip('\n').split('\t')
            info = zipfile.ZipInfo(bytes.fromhex(name).decode('utf-8', 'surrogateescape'))
            info.compress_type = methods[method]
            info.external_attr = 0o644 << 16
            z.writestr(info, bytes.fromhex(data))
)";

// Written by hand: zipfile cannot store a deflate stream it did not make.
const char* const kDamagedZipScript = R"(
import struct, sys, zlib
archive, name, good = sys.argv[1], sys.argv[2].encode(), open(sys.argv[3], 'rb').read()
c = zlib.compressobj(6, zlib.DEFLATED, -15)
# A full flush ends on a byte boundary; 0xff there starts a final block of the reserved type 3.
raw = c.compress(good) + c.flush(zlib.Z_FULL_FLUSH) + b'\xff' * 16
size = len(good) + 1000
crc = zlib.crc32(good)
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(raw), size, len(name), 0) + name
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(raw), size,
                      len(name), 0, 0, 0, 0, 0o644 << 16, 0) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(raw), 0)
open(archive, 'wb').write(local + raw + central + end)
)";

} // namespace

std::string FixtureTools::sampleData(size_t size, unsigned seed)
{
    static const std::string words[] = {"java/lang/", "Object", "String", "module-info", "classes ", "\n", "0000"};
    // The generator below is a xorshift, which never leaves the state 0. The added 1 keeps seed 0
    // from starting there, and the multiplication spreads neighbouring seeds apart.
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::string data;
    data.reserve(size);
    while (data.size() < size) {
        const std::uint32_t choice = next();
        // About one choice in four adds a stretch of up to 64 noise bytes, and the others add one
        // word from the table. The words repeat and compress well, the noise hardly at all.
        if (choice % 4 == 0) {
            for (int i = 0; i < 64 && data.size() < size; ++i) {
                data += static_cast<char>(next() & 0xFF);
            }
        } else {
            data += words[choice % (sizeof words / sizeof words[0])];
        }
    }
    // A word may run past the end: with size 15, "java/lang/" twice gives 20 bytes, of which the
    // last five are cut off.
    data.resize(size);
    return data;
}

ToolResult FixtureTools::run(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                             const std::string& standardOutputPath, int timeoutSeconds)
{
    ToolResult result;
    // There is no program to name, so the result keeps its initial status of -1 and no output.
    if (arguments.empty()) {
        return result;
    }
    int pipeFds[2];
    // Close-on-exec keeps these ends out of other programs the test starts. A stray copy of the
    // write end would hold back the end of file that drain() waits for.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return result;
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);

    Spawn::Options options;
    // Standard input is /dev/null, so a tool that tries to read meets end of file at once instead
    // of waiting for the terminal.
    options.redirections.push_back({0, -1, "/dev/null", O_RDONLY});
    if (standardOutputPath.empty()) {
        options.redirections.push_back({1, writeEnd.get(), "", 0});
    } else {
        options.redirections.push_back({1, -1, standardOutputPath, O_WRONLY | O_CREAT | O_TRUNC});
    }
    // Standard error goes to the pipe in both cases. With a file for standard output, the result
    // therefore holds the messages alone.
    options.redirections.push_back({2, writeEnd.get(), "", 0});
    options.workingDirectory = workingDirectory;
    options.searchPath = true;
    pid_t pid = 0;
    if (Spawn::start(arguments[0], arguments, options, pid) != 0) {
        result.output = "could not start " + arguments[0];
        return result;
    }
    // This process must give up its own write end before draining. While it stays open the pipe
    // has a writer, and drain() would run to the deadline even after the program ended.
    writeEnd.reset();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    const bool finished = drain(readEnd.get(), deadline, result.output);
    // A program may close its output and go on running, so after a full drain reap() still waits
    // up to the same deadline. After an unfinished one the deadline becomes now, and a program
    // still running is killed at the first look.
    result.status = reap(pid, finished ? deadline : Clock::now());
    if (!finished) {
        // Overrides even an exit code of 0: the program may have ended while something it started
        // still held the pipe open.
        result.status = -1;
        result.output += "\n[killed after " + std::to_string(timeoutSeconds) + " s]";
    }
    return result;
}

ToolResult FixtureTools::python(const std::string& script, const std::vector<std::string>& arguments)
{
    // Python puts what follows the script into sys.argv from index 1 on, which is where the
    // scripts above look.
    std::vector<std::string> command = {"python3", "-c", script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command);
}

ToolResult FixtureTools::pythonLzmaAlone(const std::string& input, const std::string& output, bool knownSize)
{
    return python(kLzmaAloneScript, {input, output, knownSize ? "1" : "0"});
}

ToolResult FixtureTools::xzLzma(const std::string& input, const std::string& output)
{
    // With -c, xz writes the compressed data to standard output, which run() sends to the file
    // `output`. The input file is kept.
    return run({"xz", "--format=lzma", "-c", input}, "", output);
}

ToolResult FixtureTools::zipDirectory(const std::string& directory, const std::string& archive, bool directoryEntries,
                                      const std::string& storedSuffixes)
{
    std::vector<std::string> command = {"zip", "-q", "-r"};
    if (!directoryEntries) {
        command.push_back("-D");
    }
    if (!storedSuffixes.empty()) {
        command.push_back("-n");
        command.push_back(storedSuffixes);
    }
    // zip runs inside `directory`, so a relative `archive` is resolved from there and not from the
    // test's own directory. The "." makes entry names relative to it as well.
    command.push_back(archive);
    command.push_back(".");
    return run(command, directory);
}

ToolResult FixtureTools::pythonZip(const std::string& archive, const std::vector<ZipFixtureEntry>& entries,
                                   bool dataDescriptors)
{
    const std::string specPath = archive + ".spec";
    {
        // The inner block closes the stream, and so flushes it, before Python opens the file.
        std::ofstream spec(specPath, std::ios::binary | std::ios::trunc);
        for (const ZipFixtureEntry& entry : entries) {
            // Hex keeps tabs, newlines and binary bytes in a name or in the data from breaking the
            // line format. A stored entry "a" holding "hi" becomes S, 61 and 6869 with tabs
            // between them.
            spec << methodLetter(entry.method) << '\t' << hex(entry.name) << '\t' << hex(entry.data) << '\n';
        }
    }
    const ToolResult result = python(kZipScript, {archive, specPath, dataDescriptors ? "1" : "0"});
    ::unlink(specPath.c_str());
    return result;
}

std::string FixtureTools::classFile(const std::string& className, const std::string& superName)
{
    std::string bytes;
    // Class files are big-endian, so the high byte goes first: 52 becomes 00 34. Only the low 16
    // bits are kept, which limits a name passed to utf8() to 65535 bytes.
    const auto u2 = [&bytes](std::size_t value) {
        bytes += static_cast<char>((value >> 8) & 0xff);
        bytes += static_cast<char>(value & 0xff);
    };
    const auto utf8 = [&bytes, &u2](const std::string& text) {
        bytes += '\x01';
        u2(text.size());
        bytes += text;
    };
    bytes += "\xca\xfe\xba\xbe";
    u2(0);  // minor version
    u2(52); // Java 8
    // The count is one more than the number of entries, because the pool is numbered from 1.
    u2(5);  // constant pool count: four entries
    // The order fixes the indexes used below: 1 is the text of className, 2 the class entry
    // pointing to 1, 3 the text of superName, and 4 the class entry pointing to 3. Adding an entry
    // before any of these shifts them all.
    utf8(className);
    bytes += '\x07';
    u2(1);
    utf8(superName);
    bytes += '\x07';
    u2(3);
    u2(0x21); // public, super
    u2(2);    // this class
    u2(4);    // super class
    for (int i = 0; i < 4; ++i) {
        u2(0); // no interfaces, fields, methods or attributes
    }
    return bytes;
}

ToolResult FixtureTools::jar(const std::string& directory, const std::string& archive)
{
    return run({"jar", "cf", archive, "-C", directory, "."});
}

ToolResult FixtureTools::damagedDeflateZip(const std::string& archive, const std::string& name,
                                           const std::string& goodPrefix)
{
    // The prefix travels in a file because a program argument cannot carry a zero byte and is
    // limited in length.
    const std::string prefixPath = archive + ".prefix";
    {
        std::ofstream prefix(prefixPath, std::ios::binary | std::ios::trunc);
        prefix << goodPrefix;
    }
    // The script declares 1000 bytes more than the prefix holds, so 4000 good bytes are announced
    // as 5000. A reader that has just the prefix can thus tell that the entry is incomplete.
    const ToolResult result = python(kDamagedZipScript, {archive, name, prefixPath});
    ::unlink(prefixPath.c_str());
    return result;
}
