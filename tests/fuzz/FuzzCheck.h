#pragma once

// Small helpers shared by the fuzz targets: a failed property prints what was
// seen and aborts, which libFuzzer records as a crash with the input.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

inline void fuzzCheck(bool condition, const std::string& what)
{
    if (!condition) {
        std::cerr << "property violated: " << what << std::endl;
        std::abort();
    }
}

inline std::string fuzzReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return std::string();
    }
    std::string content(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(&content[0], static_cast<std::streamsize>(content.size()));
    return content;
}

inline void fuzzWriteFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The last complete line of a log, without the byte-order mark.
inline std::string fuzzLastLine(const std::string& text)
{
    std::string body = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
    if (!body.empty() && body.back() == '\n') {
        body.pop_back();
    }
    const size_t start = body.rfind('\n');
    return start == std::string::npos ? body : body.substr(start + 1);
}
