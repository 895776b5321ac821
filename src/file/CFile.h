#pragma once

// The one owner of a C library FILE*: closed when it goes. Opened close-on-exec,
// so no program the system starts inherits it.

#include <cstdio>
#include <memory>
#include <string>

struct CFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using CFile = std::unique_ptr<std::FILE, CFileCloser>;

// fopen with `mode` ("rb", "wb", "r+b", ...) and close-on-exec; null when it fails.
CFile openCFile(const std::string& path, const std::string& mode);
