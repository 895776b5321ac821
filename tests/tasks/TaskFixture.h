#pragma once

// A whole update-flow environment in a temporary directory: the shared settings
// fixture (log, recording platform, settings), a recording window, the real
// factory and a runner.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingWindow.h"
#include "support/SettingsFixture.h"
#include "tasks/DefualtTaskFactory.h"
#include "tasks/Task.h"
#include "tasks/TaskRunner.h"

class TaskFixture : public ::testing::Test, protected SettingsFixture {
protected:
    TaskFixture();

    // Builds the settings (and runner) with the updater's arguments plus `extra`.
    // "app" is the application directory (made current), "work" the start and
    // launcher directory. Tests that need other platform answers set them first.
    void makeSettings(const std::vector<std::string>& extra = {});

    // 40 lower-case hex characters, by OpenSSL.
    static std::string sha1Of(const std::string& data);

    // The log's lines after its byte-order mark.
    std::vector<std::string> logLines() const;

    std::string mAppDir;
    std::string mWorkDir;
    Platform* mPlatformPointer;
    RecordingWindow mWindow;
    DefualtTaskFactory mFactory;
    std::unique_ptr<TaskRunner> mRunner;
};

// A task whose run is a lambda; it records its name into a shared list.
class ScriptedTask : public Task {
public:
    using Script = std::function<bool(ScriptedTask& self, TaskRunner& runner, std::shared_ptr<Task> previous)>;

    ScriptedTask(std::string name, std::vector<std::string>& ran, LogFile& log, TaskFactory& factory,
                 Script script = {});

    bool run(TaskRunner& runner, Platform* platform, Window& window, Settings& settings,
             std::shared_ptr<Task> previous) override;

    std::shared_ptr<Task> self() { return shared_from_this(); }

    const std::string mName;

private:
    std::vector<std::string>& mRan;
    Script mScript;
};
