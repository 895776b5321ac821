/*
 * Writes the text to a uniquely named file in the same directory, so that the final rename stays
 * within one file system and swaps the content in one step.
 */
#include "os/ReplacingWrite.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ReplacingWrite {

bool replaceWith(const std::string& path, const std::string& text)
{
    const std::string suffix = ".XXXXXX";
    // mkostemp overwrites the six X's in place, so it needs a writable buffer that ends in a null
    // character.
    std::vector<char> temporary(path.begin(), path.end());
    temporary.insert(temporary.end(), suffix.begin(), suffix.end());
    temporary.push_back('\0');
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool written = true;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        // A short write continues from `done`; an interrupted one is repeated.
        written = count > 0 || (count < 0 && errno == EINTR);
        done += count > 0 ? static_cast<size_t>(count) : 0;
    }
    // On disk before the rename makes it the file.
    written = ::fsync(fd) == 0 && written;
    // The call stands before `&&` so that the descriptor is closed even after a failed write.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.data(), path.c_str()) != 0) {
        ::unlink(temporary.data());
        return false;
    }
    return true;
}

} // namespace ReplacingWrite
