#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Sets the process's umask for a scope and restores the one before. The umask
// is the whole process's: only for tests that start no threads of their own
// that create files meanwhile (the unpacker's are fine: it is what is tested).
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : mBefore(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(mBefore); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t mBefore;
};
