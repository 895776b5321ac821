#pragma once

// Where each entry routine keeps its log: a file in the application data
// folder. Nothing is reported: when the folder cannot be made, opening the log
// fails silently and the run goes on without one.

#include <string>

// Creates the application data folder if it does not exist and returns the
// path of `fileName` in it.
std::string logPathInAppFolder(const std::string& fileName);
