// Pieces handed to a thread of their own: they arrive whole and in order,
// and a consumer that fails stops the rest.
#include "archive/PieceWorker.h"

#include <gtest/gtest.h>

#include <string>

#include "support/FixtureTools.h"

namespace {

TEST(PieceWorkerTest, EveryPieceArrivesInOrderOrTheFailureStopsTheRest)
{
    // 3 MiB + 17 is 3145745 bytes, so the last piece is short: 745 bytes with pieces of 1000, 17
    // bytes with pieces of 64 KiB.
    const std::string data = FixtureTools::sampleData(3 * 1024 * 1024 + 17, 5);
    const struct {
        const char* name;
        std::size_t piece;
        std::size_t failAfter; // bytes consumed before the consumer fails; 0: never
    } cases[] = {
        {"small pieces", 1000, 0},
        {"pieces of 64 KiB", 64 * 1024, 0},
        {"one piece", data.size(), 0},
        {"a consumer that fails", 64 * 1024, 1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string consumed;
        PieceWorker worker([&consumed, &c](const unsigned char* bytes, std::size_t length) {
            // Sixteen pieces of 64 KiB make exactly 1 MiB, so the seventeenth call fails, and it
            // does so before it appends.
            if (c.failAfter != 0 && consumed.size() >= c.failAfter) {
                return false;
            }
            consumed.append(reinterpret_cast<const char*>(bytes), length);
            return true;
        });
        bool given = true;
        for (std::size_t at = 0; at < data.size() && given; at += c.piece) {
            given = worker.give(reinterpret_cast<const unsigned char*>(data.data()) + at,
                                std::min(c.piece, data.size() - at));
        }
        // The consumer fills the string from the worker's thread, so the test reads it only after
        // finish() has returned.
        const bool finished = worker.finish();
        if (c.failAfter == 0) {
            EXPECT_TRUE(given && finished);
            EXPECT_TRUE(consumed == data) << "what arrived differs";
        } else {
            // Only finish() has to report the failure; whether give() returned false before that
            // is left open.
            EXPECT_FALSE(finished);
            EXPECT_LT(consumed.size(), data.size());
            EXPECT_EQ(consumed, data.substr(0, consumed.size()));
        }
    }
}

} // namespace
