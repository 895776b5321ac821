#pragma once

// What a run decides for itself, apart from its settings: the entry routine
// has Settings record what the command line decides, changes it as it learns
// more (a runtime that could not start, how long it may wait), and hands it to
// the code that acts on it. A value only; nothing here fails.

#include <string>

struct RunDecisions {
    // Install the native package again although its digest is current: the
    // runtime it holds could not start. "--repair" asks for it.
    bool repair = false;
    // How long the manifest (with its signature) may take in all, in
    // milliseconds; 0 for no bound beyond each try's own time-outs. The
    // launcher bounds it; the updater, whose job the update is, does not.
    unsigned int manifestWaitMs = 0;
    // Non-empty exactly when the start directory ("--workDir") is unusable.
    std::string startDirError;
};
