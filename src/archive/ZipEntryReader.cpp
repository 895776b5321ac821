/*
 * Pulls one entry at a time out of an open minizip archive and passes its data piece by piece to a
 * sink. extract() tries reuse first, then seeks to the entry, opens the destination and runs the
 * same read loop that readCurrent() uses on whichever entry is current. The archive's current
 * entry and the single buffer are shared by both ways in, so calls on one reader must not overlap.
 */
#include "archive/ZipEntryReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include "archive/FileSeqOutStream.h"
#include "archive/ZipReuse.h"

namespace {

constexpr size_t kDataBufferSize = 8192;

// Closes the entry opened for reading on every way out of its extraction;
// close() hands over minizip's verdict on the checksum.
class OpenEntry {
public:
    explicit OpenEntry(unzFile archive)
        : mArchive(archive)
    {
    }
    ~OpenEntry()
    {
        if (mArchive != nullptr) {
            unzCloseCurrentFile(mArchive);
        }
    }
    OpenEntry(const OpenEntry&) = delete;
    OpenEntry& operator=(const OpenEntry&) = delete;

    int close()
    {
        // minizip compares the CRC only once the entry has been read to its end, so this result
        // means something only after the read loop has seen a count of 0.
        const int result = unzCloseCurrentFile(mArchive);
        // Cleared so that the destructor does not close the entry a second time.
        mArchive = nullptr;
        return result;
    }

private:
    unzFile mArchive;
};

// A reused file is a second name of an installed one: writing into it would
// change the installed file too.
void unlinkIfShared(const std::string& path)
{
    struct stat info;
    // lstat() looks at the name itself, so a symbolic link is not taken for the file it points to.
    // With a link count of 1 there is no other name to protect.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1) {
        ::unlink(path.c_str());
    }
}

} // namespace

ZipEntryReader::ZipEntryReader(unzFile archive)
    : mArchive(archive)
    , mBuffer(kDataBufferSize)
{
}

bool ZipEntryReader::readCurrent(std::uint64_t declaredSize, const std::string& destination, const Sink& sink,
                                 std::ostream& log)
{
    if (unzOpenCurrentFile(mArchive) != UNZ_OK) {
        log << "Could not open file: " << destination << std::endl;
        return false;
    }
    return readToEnd(declaredSize, destination, sink, log);
}

bool ZipEntryReader::readToEnd(std::uint64_t declaredSize, const std::string& destination, const Sink& sink,
                               std::ostream& log)
{
    OpenEntry entry(mArchive);
    std::uint64_t written = 0;
    for (;;) {
        const int count = unzReadCurrentFile(mArchive, mBuffer.data(), static_cast<unsigned>(mBuffer.size()));
        if (count < 0) {
            log << "Unpack error: " << count << std::endl;
            return false;
        }
        if (count == 0) {
            break;
        }
        written += static_cast<std::uint64_t>(count);
        // Checked before the sink sees the piece, so it never gets more than declared: at 10000
        // declared bytes, a first piece of 8192 passes, and a second of 8192 makes 16384 and is
        // refused.
        if (written > declaredSize) {
            log << "Entry larger than declared: " << destination << std::endl;
            return false;
        }
        if (!sink(mBuffer.data(), static_cast<size_t>(count))) {
            log << "Could not write destination file: " << destination << std::endl;
            return false;
        }
    }
    if (written != declaredSize) {
        log << "Entry shorter than declared: " << destination << std::endl;
        return false;
    }
    // Closed by hand here because the destructor drops the result, and with it a checksum
    // mismatch.
    if (entry.close() != UNZ_OK) {
        log << "Checksum error: " << destination << std::endl;
        return false;
    }
    return true;
}

ZipEntryReader::Outcome ZipEntryReader::extract(const FileEntry& entry, const std::string& destination,
                                                const ZipReuse* reuse, std::ostream& log)
{
    if (reuse != nullptr && reuse->take(entry.name, entry.size, entry.crc, entry.mode, destination)) {
        return Outcome::Reused;
    }
    // A copy, since minizip takes a non-const pointer and the entry is const.
    unz64_file_pos position = entry.position;
    if (unzGoToFilePos64(mArchive, &position) != UNZ_OK || unzOpenCurrentFile(mArchive) != UNZ_OK) {
        log << "Could not open file: " << destination << std::endl;
        return Outcome::Failed;
    }
    unlinkIfShared(destination);
    FileSeqOutStream out;
    if (!out.openNoFollow(destination, entry.mode)) {
        // readToEnd() has not taken over the entry yet, so it is closed here.
        unzCloseCurrentFile(mArchive);
        log << "Could not open destination file: " << destination << std::endl;
        return Outcome::Failed;
    }
    const Sink sink = [&out](const char* data, size_t size) {
        // A short write counts as a failure, which ends the read loop.
        return out.stream()->Write(out.stream(), data, size) == size;
    };
    if (!readToEnd(entry.size, destination, sink, log)) {
        return Outcome::Failed;
    }
    // A full disk must not pass for a complete file.
    if (!out.close()) {
        log << "Could not write destination file: " << destination << std::endl;
        return Outcome::Failed;
    }
    return Outcome::Extracted;
}
