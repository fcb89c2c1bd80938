// The fault table is the one vocabulary of faults: every row parses as
// --fault spells it and changes the board; a running board takes all but the
// power-up conditions; and the README's table of faults says what each does
// in the table's own words.
#include "sim/board/fault_option.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/sim_tool.h"

namespace {

std::string spelledWithArgument(const sim::Fault& fault)
{
    return fault.argument != nullptr ? std::string(fault.name) + "=1500" : fault.name;
}

TEST(FaultTable, EveryFaultParsesAndChangesTheBoardsOptions)
{
    for (const sim::Fault& fault : sim::faults()) {
        sim::BoardOptions options;
        ASSERT_TRUE(sim::applyFault(spelledWithArgument(fault), options).isOk()) << fault.name;
        const sim::BoardOptions healthy;
        const bool changed = options.deviceFaults.nackAddress != healthy.deviceFaults.nackAddress ||
                             options.deviceFaults.nackRegister != healthy.deviceFaults.nackRegister ||
                             options.deviceFaults.stretchAfterRegister != healthy.deviceFaults.stretchAfterRegister ||
                             options.sdaStuckLow != healthy.sdaStuckLow ||
                             options.competingMaster != healthy.competingMaster ||
                             options.misplacedStart != healthy.misplacedStart ||
                             options.clocks.hseDead != healthy.clocks.hseDead;
        EXPECT_TRUE(changed) << fault.name;
    }
}

TEST(FaultTable, ARunningBoardTakesEveryFaultButThePowerUpConditions)
{
    for (const sim::Fault& fault : sim::faults()) {
        sim::Board board;
        const sim::Status injected = board.injectFault(spelledWithArgument(fault));
        EXPECT_EQ(injected.isOk(), !fault.powerUpOnly) << fault.name << ": " << injected.message();
    }
    sim::Board board;
    EXPECT_FALSE(board.injectFault("meteor").isOk());
    ASSERT_TRUE(board.injectFault("sda-low").isOk());
    EXPECT_FALSE(board.i2cBus().sda()) << "in effect at once";

    sim::BoardOptions noDevice;
    noDevice.device = false;
    sim::Board empty(noDevice);
    EXPECT_EQ(empty.injectFault("nack-address").message(), "there is no device on the bus to misbehave");
}

TEST(FaultTable, TheReadmeSaysWhatEachFaultDoesInTheTablesWords)
{
    const std::string readme = velquarin_test::slurp(VELQUARIN_TEST_DATA "/../README.md");
    ASSERT_FALSE(readme.empty());
    for (const sim::Fault& fault : sim::faults()) {
        const std::string row = "| `" + fault.spelled() + "` | " + fault.help;
        EXPECT_NE(readme.find(row), std::string::npos) << row;
    }
}

}  // namespace
