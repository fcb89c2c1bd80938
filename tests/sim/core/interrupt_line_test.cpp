// An interrupt line tells every listener of every change, in the order they
// connected, and nothing when the level stays.
#include "sim/core/interrupt_line.h"

#include <gtest/gtest.h>

#include <string>

TEST(InterruptLine, EveryListenerSeesEveryChangeInOrder)
{
    sim::InterruptLine line;
    std::string seen;
    line.connect([&](bool level) { seen += level ? "A1 " : "A0 "; });
    line.connect([&](bool level) { seen += level ? "B1 " : "B0 "; });
    line.set(true);
    line.set(true);
    line.set(false);
    EXPECT_EQ(seen, "A1 B1 A0 B0 ");
}
