#pragma once

// A directory that fills up: runs `work` on a thread of its own while the
// writes of that thread into `directory` fail after about `bytes`.
//
// Preferred: a tmpfs of that size mounted over `directory` in a private mount
// namespace of that thread (needs root), so a write fails with ENOSPC exactly
// as on a full disk, and nothing else sees the mount. Where that cannot be
// had: RLIMIT_FSIZE of `bytes` for the whole process, with SIGXFSZ ignored so
// that a write past it returns EFBIG instead of ending the process.
//
// Everything `work` writes into `directory` is gone afterwards in the first
// form: check what it left from within `work`.

#include <cstdint>
#include <functional>
#include <string>

class SmallDisk {
public:
    // The errno of a write that finds the disk full: ENOSPC or EFBIG.
    static int run(const std::string& directory, uint64_t bytes, const std::function<void()>& work);
};
