#pragma once

// One updater at a time: an updater changes the installation only while it
// holds an exclusive flock on a file in the application data folder; a second
// one finds it busy and leaves everything alone. The lock belongs to the open
// file description, so it ends with the holder however that ends (a kill
// included), and the descriptor is close-on-exec, so the programs an updater
// starts (the relaunched launcher and its game) never hold it.
// Failures are reported by the state and by errno values; nothing here throws.

#include <string>

class UpdaterLock {
public:
    enum class State {
        Held,        // this updater may change the installation
        Busy,        // another updater holds the lock
        Unavailable, // the file could not be opened (see openError()) or not locked
    };

    // "updater.lock" in the application data folder named `dataFolderName`,
    // which is created if missing.
    static std::string defaultPath(const std::string& dataFolderName);

    // Opens `path` (created if missing) and tries the exclusive lock without
    // waiting; held until the object goes.
    explicit UpdaterLock(const std::string& path);
    ~UpdaterLock();
    UpdaterLock(const UpdaterLock&) = delete;
    UpdaterLock& operator=(const UpdaterLock&) = delete;

    State state() const { return mState; }
    // The errno of the failed open or flock when Unavailable, else 0.
    int openError() const { return mOpenError; }

    // For a launcher: true while an updater holds the lock at `path`. It never
    // creates the file, and takes a shared lock for a moment only; a file it
    // cannot open counts as not held, so that nothing stops the game. An
    // updater that tries its lock in that very moment finds it busy and ends;
    // the probing start goes on and hands over itself when an update is due.
    static bool isHeldByAnUpdater(const std::string& path);

private:
    // Opens with `createFlag` (O_CREAT or 0) and tries `operation` (LOCK_EX or LOCK_SH).
    UpdaterLock(const std::string& path, int createFlag, int operation);

    int mDescriptor = -1;
    State mState = State::Unavailable;
    int mOpenError = 0;
};
