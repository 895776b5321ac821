#pragma once

// A window that shows nothing: for work that runs where the user cannot see
// it (a download ahead of its turn). Only a close reaches it, as any window's
// close action does.

#include <string>

#include "tasks/Window.h"

class QuietWindow : public Window {
public:
    QuietWindow();

    void setProgress(int percent) override;
    void setText(std::string text) override;
    void setSubText(std::string text) override;
    void show() override;
};
