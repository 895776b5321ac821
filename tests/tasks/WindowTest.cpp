#include <gtest/gtest.h>

#include "support/RecordingWindow.h"

namespace {

// A Cancel-only action is reached by the window's own close, never by a
// signal; setOnClose brings back an action that both reach.
TEST(Window, ACancelOnlyActionIsReachedByACloseButNotByASignal)
{
    RecordingWindow window;
    int cancels = 0;
    window.setOnCancel([&cancels] { ++cancels; });
    EXPECT_TRUE(window.hasCloseAction());
    window.closeBySignal();
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(window.closedBySignal());
    window.close();
    EXPECT_EQ(cancels, 1);

    int closes = 0;
    window.setOnClose([&closes] { ++closes; });
    window.closeBySignal();
    window.close();
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(cancels, 1);
}

} // namespace
