#include "StepProgress.h"

#include <cstdio>
#include <iostream>
#include <utility>

namespace {

const std::chrono::seconds kQuietTime(1);
// Often enough that a script running the tool is never silent for long.
const std::chrono::seconds kReportEvery(5);

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

StepProgress::StepProgress(std::string label)
    : mLabel(std::move(label))
    , mStart(std::chrono::steady_clock::now())
    , mWatcher(&StepProgress::watch, this)
{
}

StepProgress::~StepProgress()
{
    finish();
}

void StepProgress::finish()
{
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mDone = true;
    }
    mFinished.notify_all();
    if (mWatcher.joinable()) {
        mWatcher.join();
    }
}

void StepProgress::watch()
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (mFinished.wait_for(lock, kQuietTime, [this] { return mDone; })) {
        return;
    }
    std::cerr << mLabel << " ..." << std::endl;
    while (!mFinished.wait_for(lock, kReportEvery, [this] { return mDone; })) {
        std::cerr << mLabel << ": " << seconds(elapsedSeconds()) << " s" << std::endl;
    }
    std::cerr << mLabel << ": done in " << seconds(elapsedSeconds()) << " s" << std::endl;
}

double StepProgress::elapsedSeconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
}
