/*
 * Saves a variable's state in the constructor, changes it, and puts the saved state back in the
 * destructor. The environment belongs to the whole process, so other threads see the change too,
 * and nested objects for one name must end in reverse order.
 */
#pragma once

#include <cstdlib>
#include <string>

// Sets (or, with no value, unsets) one environment variable for a scope and
// restores what was there before.
class ScopedEnvironmentVariable {
public:
    explicit ScopedEnvironmentVariable(std::string name)
        : mName(std::move(name))
    {
        remember();
        ::unsetenv(mName.c_str());
    }
    ScopedEnvironmentVariable(std::string name, const std::string& value)
        : mName(std::move(name))
    {
        remember();
        ::setenv(mName.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironmentVariable()
    {
        if (mHadValue) {
            ::setenv(mName.c_str(), mOldValue.c_str(), 1);
        } else {
            ::unsetenv(mName.c_str());
        }
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    void remember()
    {
        const char* old = std::getenv(mName.c_str());
        // Unset and set-but-empty are different states, so a flag records which one to restore.
        mHadValue = old != nullptr;
        mOldValue = old != nullptr ? old : "";
    }

    std::string mName;
    bool mHadValue = false;
    std::string mOldValue;
};
