#pragma once

// Takes an archive's file entry from an installed copy instead of inflating it,
// when the installed file at the same place below the installed directory is a
// regular file (a link in its place is never followed, nor a path that leads
// out of that directory) with the entry's size and CRC-32. The copy comes as a
// hard link, or as a byte copy where the file system refuses the link. A hard
// link shares the installed file's inode: nothing may write into it afterwards
// (ZipEntryReader replaces such a destination instead of truncating it), while
// renaming it over the installed name is harmless. Safe to use from several
// threads at once. Failures: take() returns false and leaves no destination
// behind; the entry is then extracted as usual.

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

class ZipReuse {
public:
    explicit ZipReuse(const std::string& installedDirectory);

    // `name` is the entry's name as stored, already known to stay inside. The
    // taken file gets `mode`: a hard link changes the installed file's mode
    // with it, which the installation replaces by this very file.
    bool take(const std::string& name, std::uint64_t size, std::uint32_t crc, mode_t mode,
              const std::string& destination) const;

    // The same, matched by the SHA-256 of the installed file instead: for an
    // entry an index describes, which may be taken from another place.
    bool takeBySha256(const std::string& name, std::uint64_t size, const std::string& sha256, mode_t mode,
                      const std::string& destination) const;

private:
    // `matches` reads the opened installed file and tells whether it is the entry's.
    bool takeChecked(const std::string& name, std::uint64_t size, const std::function<bool(int)>& matches,
                     mode_t mode, const std::string& destination) const;
    bool staysInside(const std::string& installedPath) const;

    std::string mDirectory;
    // Resolved once: the installed paths' resolved parents are compared with it.
    std::string mResolvedDirectory;
};
