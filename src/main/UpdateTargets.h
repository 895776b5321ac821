#pragma once

// Whether the updater could keep what it would download: the native package
// (and a runtime) goes to the temporary directory, the jar to the launcher
// directory, both the data folder unless options name others. A launcher that
// hands over to an updater that cannot write there ends without a game; it
// starts what is installed instead. Nothing here fails: the answer is a bool,
// and a refusal has its log line.

class LogFile;
class Settings;

// True when the updater may write both directories; otherwise logs which one
// it may not.
bool updateTargetsWritable(Settings& settings, LogFile& log);
