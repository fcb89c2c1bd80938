// The two PWM channel records that the static constructors build before main.
#include <gtest/gtest.h>

#include "tests/support/firmware_board.h"

namespace {

TEST(MotorChannels, AreConstructedBeforeMainWithTheirChannelOnly)
{
    const auto board = velquarin_test::bootToMain();
    for (const auto& [name, channel] : {std::pair<const char*, uint8_t>{"motor0", 0}, {"motor1", 1}}) {
        const uint32_t address = board->symbolAddress(name);
        EXPECT_EQ(board->read16(address), 0) << name << ".lastONval";
        EXPECT_EQ(board->read16(address + 2), 0) << name << ".lastOFFval";
        EXPECT_EQ(board->read8(address + 4), channel) << name << ".channel";
    }
}

// The constructor stores the channel and touches nothing else of the record.
TEST(MotorChannels, ConstructorSetsTheChannelAlone)
{
    const auto board = velquarin_test::bootToMain();
    const uint32_t record = velquarin_test::placeString(*board, std::string(6, '\x77'));
    velquarin_test::call(*board, "PCA9685::PCA9685", {record, 9});
    EXPECT_EQ(board->readBytes(record, 6), (std::vector<uint8_t>{0x77, 0x77, 0x77, 0x77, 9, 0x77}));
}

}  // namespace
