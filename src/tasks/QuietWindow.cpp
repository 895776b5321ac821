/*
 * Gives the window's progress, text and show calls empty bodies, so they do nothing.
 */
#include "tasks/QuietWindow.h"

QuietWindow::QuietWindow()
    : Window(nullptr)
{
}

void QuietWindow::setProgress(int) {}

void QuietWindow::setText(std::string) {}

void QuietWindow::setSubText(std::string) {}

void QuietWindow::show() {}
