#pragma once

// Builds test fixtures with independent tools (python3, xz, zip, jar) and runs
// programs for tests, always with an argument vector (never a shell). Every run
// is bounded in time: a program still running at its deadline is killed and
// the run counts as failed.
// Failures: a ToolResult with a non-zero status (-1 when the program could not
// start or was killed) and what it printed.

#include <cstddef>
#include <string>
#include <vector>

struct ToolResult {
    int status = -1;
    // Standard error, and standard output unless it went to a file.
    std::string output;

    bool ok() const { return status == 0; }
};

struct ZipFixtureEntry {
    enum Method { Stored, Deflated, Lzma };

    std::string name;
    std::string data;
    Method method = Deflated;
};

class FixtureTools {
public:
    static constexpr int kDefaultTimeoutSeconds = 120;

    // Deterministic bytes that compress like a runtime does: runs of text-like
    // repetition mixed with stretches of noise.
    static std::string sampleData(size_t size, unsigned seed);

    // Runs arguments[0] (looked up on PATH when it has no slash). An empty
    // `standardOutputPath` captures standard output into the result.
    static ToolResult run(const std::vector<std::string>& arguments, const std::string& workingDirectory = "",
                          const std::string& standardOutputPath = "", int timeoutSeconds = kDefaultTimeoutSeconds);
    // python3 -c script arguments...
    static ToolResult python(const std::string& script, const std::vector<std::string>& arguments = {});

    // LZMA-alone made by Python's lzma module (FORMAT_ALONE: an end mark and an
    // "unknown" size); with `knownSize` the real size is written into the header.
    static ToolResult pythonLzmaAlone(const std::string& input, const std::string& output, bool knownSize);
    // xz --format=lzma (end mark, unknown size).
    static ToolResult xzLzma(const std::string& input, const std::string& output);
    // `zip -r` of a directory's contents, run inside it; -D leaves out directory
    // entries. `storedSuffixes` (":"-separated, zip's -n) are stored, not deflated.
    static ToolResult zipDirectory(const std::string& directory, const std::string& archive, bool directoryEntries,
                                   const std::string& storedSuffixes = "");
    // Python's zipfile with exactly these entries, in order; with
    // `dataDescriptors` it writes to an unseekable stream, so sizes and CRCs
    // follow each entry's data instead of preceding it.
    static ToolResult pythonZip(const std::string& archive, const std::vector<ZipFixtureEntry>& entries,
                                bool dataDescriptors);
    // The bytes of a minimal valid class file (no members) for `className`
    // ("com/example/Start"), extending `superName`: what jdeps reads as a class
    // needing the module of its superclass.
    static std::string classFile(const std::string& className, const std::string& superName = "java/lang/Object");
    // jar cf ARCHIVE -C DIRECTORY .
    static ToolResult jar(const std::string& directory, const std::string& archive);
    // A ZIP with one deflated entry `name` whose stream holds `goodPrefix`, then
    // a block of the reserved type, so inflating fails after that prefix.
    static ToolResult damagedDeflateZip(const std::string& archive, const std::string& name,
                                        const std::string& goodPrefix);
};
