/*
 * Turns the two callbacks of a TimedNotice into stderr lines about one labelled step. The
 * constructor notes the start time and hands the callbacks over; finish() only cancels the watch,
 * and each line that shows a time measures it afresh from the start.
 */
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
    , mWatch(kQuietTime, kReportEvery, [this](unsigned reportsBefore) { report(reportsBefore); },
             [this] { reportDone(); })
{
}

void StepProgress::finish()
{
    mWatch.cancel();
}

void StepProgress::report(unsigned reportsBefore) const
{
    // The first report announces the step without a time; later ones, with reportsBefore at 1 or
    // more, add it.
    if (reportsBefore == 0) {
        std::cerr << mLabel << " ..." << std::endl;
    } else {
        std::cerr << mLabel << ": " << seconds(elapsedSeconds()) << " s" << std::endl;
    }
}

void StepProgress::reportDone() const
{
    std::cerr << mLabel << ": done in " << seconds(elapsedSeconds()) << " s" << std::endl;
}

double StepProgress::elapsedSeconds() const
{
    // The steady clock keeps the figure right when the system time is changed during the step.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
}
