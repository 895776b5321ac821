#pragma once

#include <string>

// The name filters that directory searches are given (see NamePredicate).
class FindFilesPatterns {
public:
    static const std::string mAllFiles;
    static const std::string mFilesContainingTmp;
    static const std::string mFilesSuffixedWith_tmp;
};
