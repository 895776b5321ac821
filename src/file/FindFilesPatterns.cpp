/*
 * Defines the filter texts for directory searches, each in a form NamePredicate parses.
 */
#include "file/FindFilesPatterns.h"

const std::string FindFilesPatterns::mAllFiles = "self LIKE '*'";
const std::string FindFilesPatterns::mFilesContainingTmp = "self LIKE '*tmp*'";
const std::string FindFilesPatterns::mFilesSuffixedWith_tmp = "self ENDSWITH '_tmp'";
