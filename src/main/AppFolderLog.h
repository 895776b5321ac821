#pragma once

// Where each entry routine keeps its log and records: a file in the
// application data folder, whose name the bundle's Info.plist gives
// (LKDataFolder). Nothing is reported: when the folder cannot be made, opening
// the log fails silently and the run goes on without one; the runtime report
// says later what was wrong with the plist.

#include <string>
#include <vector>

// The data folder name of the bundle whose application directory `arguments`
// give ("--nativeStartupPath", else the running bundle's Contents): read before
// anything else, since the log lives in that folder. An Info.plist is a few
// kilobytes; without one, or with a refused name, it is the default.
std::string dataFolderNameOf(const std::vector<std::string>& arguments);

// Creates the application data folder named `folderName` if it does not exist
// and returns the path of `fileName` in it.
std::string logPathInAppFolder(const std::string& folderName, const std::string& fileName);
