// The I2C1 interrupt handlers called directly on the emulated CPU, one
// branch per case: the transfer block and the peripheral's status registers
// are set up, the handler runs once, and what it did is read back.
#include <gtest/gtest.h>

#include "sim/chip/stm32f103.h"
#include "tests/support/case_name.h"
#include "tests/support/firmware_board.h"

namespace {

using velquarin_test::read32;
using velquarin_test::read8;
using velquarin_test::write32;
using velquarin_test::write8;

constexpr uint32_t I2C1_BASE = sim::stm32f103::base::I2C1;
constexpr uint32_t CR1 = 0x00;
constexpr uint32_t DR = 0x10;
constexpr uint32_t SR1 = 0x14;
constexpr uint32_t SR2 = 0x18;

constexpr uint32_t PE = 1u << 0;
constexpr uint32_t START = 1u << 8;
constexpr uint32_t STOP = 1u << 9;
constexpr uint32_t ACK = 1u << 10;

constexpr uint32_t SB = 1u << 0;
constexpr uint32_t ADDR = 1u << 1;
constexpr uint32_t BTF = 1u << 2;
constexpr uint32_t RXNE = 1u << 6;
constexpr uint32_t TXE = 1u << 7;
constexpr uint32_t BERR = 1u << 8;
constexpr uint32_t ARLO = 1u << 9;
constexpr uint32_t AF = 1u << 10;
constexpr uint32_t MSL = 1u << 0;
constexpr uint32_t BUSY = 1u << 1;
constexpr uint32_t TRA = 1u << 2;

uint32_t bits(std::initializer_list<unsigned> numbers)
{
    uint32_t word = 0;
    for (unsigned n : numbers) {
        word |= 1u << n;
    }
    return word;
}

// The firmware stopped at main, with I2C1 clocked and selected as the
// handlers' peripheral but no interrupt enabled: the handlers run only when
// a test calls them. The bus stays busy, so a requested START waits.
class I2cHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        board_ = velquarin_test::bootToMain();
        board_->rcc().poke(0x1C, 1u << 21);  // APB1ENR.I2C1EN
        write32(*board_, "I2C_Module", I2C1_BASE);
        i2c().poke(CR1, PE | ACK);
    }

    sim::I2c& i2c() { return board_->i2c1(); }

    struct Block {
        uint8_t direction = 1;
        uint8_t rxRemain = 0;
        uint8_t rxIndex = 0;
        uint8_t txCount = 0;
        uint8_t txIndex = 0;
    };

    void setBlock(const Block& b)
    {
        write8(*board_, "deviceAddress", 0xD0);
        write8(*board_, "regAddr", 0x6B);
        write8(*board_, "i2cDirectionWrite", b.direction);
        write8(*board_, "i2cBusyFlag", 1);
        write8(*board_, "rxRemainCount", b.rxRemain);
        write8(*board_, "rxBufferIndex", b.rxIndex);
        write8(*board_, "txCount", b.txCount);
        write8(*board_, "txBufferIndex", b.txIndex);
        for (unsigned i = 0; i < 32; i++) {
            write8(*board_, "txBuffer", static_cast<uint8_t>(0xA0 + i), i);
        }
    }

    void runEventHandler() { velquarin_test::call(*board_, "i2c_handleEventInterrupt_ReadMethod1"); }
    uint32_t pathFlags() { return read32(*board_, "debug32", 3); }

    std::unique_ptr<sim::Board> board_;
};

struct BranchCase {
    const char* name;
    uint8_t direction;   // i2cDirectionWrite before
    uint8_t rxRemain;
    uint8_t txCount;
    uint32_t sr1;
    uint32_t sr2;
    uint32_t addedBits;  // path-flag bits the invocation sets
    uint8_t directionAfter;
    uint8_t busyAfter;
    uint32_t cr1After;   // START, STOP and ACK after the invocation
    int drAfter;         // the byte written to DR, or -1 if none
};

void PrintTo(const BranchCase& c, std::ostream* out) { *out << c.name; }

class EventHandlerBranch : public I2cHandlerTest, public ::testing::WithParamInterface<BranchCase> {};

TEST_P(EventHandlerBranch, TakesOneBranchAndSetsItsPathBits)
{
    const BranchCase& c = GetParam();
    Block block;
    block.direction = c.direction;
    block.rxRemain = c.rxRemain;
    block.txCount = c.txCount;
    block.txIndex = 3;
    setBlock(block);
    i2c().poke(SR1, c.sr1);
    i2c().poke(SR2, c.sr2);
    i2c().poke(DR, 0x55);

    runEventHandler();

    EXPECT_EQ(pathFlags(), c.addedBits);
    EXPECT_EQ(read8(*board_, "i2cDirectionWrite"), c.directionAfter);
    EXPECT_EQ(read8(*board_, "i2cBusyFlag"), c.busyAfter);
    EXPECT_EQ(i2c().peek(CR1) & (START | STOP | ACK), c.cr1After);
    EXPECT_EQ(static_cast<int>(i2c().peek(DR)), c.drAfter < 0 ? 0x55 : c.drAfter);
    EXPECT_EQ(read32(*board_, "i2c1_EV_ISR_Count"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Branches, EventHandlerBranch,
    ::testing::Values(
        BranchCase{"WriteNoFlag", 1, 1, 0, 0, BUSY | MSL, bits({0}), 1, 1, ACK, -1},
        BranchCase{"WriteSbSendsAddressForWriting", 1, 1, 0, SB, BUSY | MSL, bits({0, 1}), 1, 1, ACK, 0xD0},
        BranchCase{"WriteAddrOfReadSwitchesPhaseAndRequestsRestart", 1, 1, 0, ADDR | TXE, TRA | BUSY | MSL,
                   bits({0, 2, 3}), 0, 1, ACK | START, 0x6B},
        BranchCase{"WriteAddrOfRegisterWriteStaysInWritePhase", 1, 0, 2, ADDR | TXE, TRA | BUSY | MSL, bits({0, 2}), 1,
                   1, ACK, 0x6B},
        BranchCase{"WriteTxeSendsNextByte", 1, 0, 2, TXE, TRA | BUSY | MSL, bits({0, 4, 5}), 1, 1, ACK, 0xA3},
        BranchCase{"WriteTxeSendsLastByteAndRequestsStop", 1, 0, 1, TXE, TRA | BUSY | MSL, bits({0, 4, 5, 6}), 1, 1,
                   ACK | STOP, 0xA3},
        BranchCase{"WriteTxeWithBytesToReceiveSwitchesPhase", 1, 3, 0, TXE, TRA | BUSY | MSL, bits({0, 4, 7}), 0, 1, ACK,
                   -1},
        BranchCase{"WriteTxeWithNothingLeftEndsTransfer", 1, 0, 0, TXE, TRA | BUSY | MSL, bits({0, 4, 8}), 1, 0, ACK, -1},
        BranchCase{"ReadNoFlag", 0, 1, 0, TXE, TRA | BUSY | MSL, bits({9}), 0, 1, ACK, -1},
        BranchCase{"ReadSbSendsAddressForReading", 0, 1, 0, SB, BUSY | MSL, bits({9, 10}), 0, 1, ACK, 0xD1},
        BranchCase{"ReadAddrOfOneByteNacksAndStops", 0, 1, 0, ADDR, BUSY | MSL, bits({9, 11, 12}), 0, 1, STOP, -1},
        BranchCase{"ReadAddrOfTwoBytesKeepsAcknowledging", 0, 2, 0, ADDR, BUSY | MSL, bits({9, 11}), 0, 1, ACK, -1},
        BranchCase{"ReadRxneLeavingTwoStoresOnly", 0, 3, 0, RXNE, BUSY | MSL, bits({9, 13}), 0, 1, ACK, -1},
        BranchCase{"ReadRxneLeavingOneNacksAndStops", 0, 2, 0, RXNE, BUSY | MSL, bits({9, 13, 14}), 0, 1, STOP, -1},
        BranchCase{"ReadRxneOfLastByteEndsTransfer", 0, 1, 0, RXNE, BUSY | MSL, bits({9, 13, 15}), 0, 0, ACK, -1},
        BranchCase{"ReadBtfWhileTransmittingRequestsStartAgain", 0, 1, 0, BTF | TXE, TRA | BUSY | MSL, bits({9}), 0, 1,
                   ACK | START, -1},
        BranchCase{"ReadBtfWhileReceivingStoresTheByte", 0, 3, 0, BTF | RXNE, BUSY | MSL, bits({9, 13}), 0, 1, ACK,
                   -1}),
    velquarin_test::CaseName());

TEST_F(I2cHandlerTest, ReceivedBytesFillTheBufferInOrder)
{
    Block block;
    block.direction = 0;
    block.rxRemain = 3;
    setBlock(block);
    i2c().poke(SR2, BUSY | MSL);
    for (uint8_t byte : {0x11, 0x22, 0x33}) {
        i2c().poke(SR1, RXNE);
        i2c().poke(DR, byte);
        runEventHandler();
    }
    EXPECT_EQ(read8(*board_, "rxBuffer", 0), 0x11);
    EXPECT_EQ(read8(*board_, "rxBuffer", 1), 0x22);
    EXPECT_EQ(read8(*board_, "rxBuffer", 2), 0x33);
    EXPECT_EQ(read8(*board_, "rxBufferIndex"), 3);
    EXPECT_EQ(read8(*board_, "rxRemainCount"), 0);
    EXPECT_EQ(read8(*board_, "i2cBusyFlag"), 0);
    EXPECT_EQ(pathFlags(), bits({9, 13, 14, 15}));
}

TEST_F(I2cHandlerTest, ByteAfterTheLastIsStoredWhileThereIsRoomAndCountsBelowZero)
{
    Block block;
    block.direction = 0;
    block.rxIndex = 1;
    setBlock(block);
    write8(*board_, "i2cBusyFlag", 0);
    i2c().poke(SR1, RXNE);
    i2c().poke(DR, 0x77);
    runEventHandler();
    EXPECT_EQ(read8(*board_, "rxBuffer", 1), 0x77);
    EXPECT_EQ(read8(*board_, "rxRemainCount"), 255);
    EXPECT_EQ(pathFlags(), bits({9, 13}));
    EXPECT_EQ(read8(*board_, "i2cBusyFlag"), 0);
}

TEST_F(I2cHandlerTest, ByteWithNoFreeSlotIsDropped)
{
    Block block;
    block.direction = 0;
    block.rxIndex = 32;
    setBlock(block);
    const std::vector<uint8_t> received = board_->readBytes(board_->symbolAddress("rxBuffer"), 32);
    const std::vector<uint8_t> toSend = board_->readBytes(board_->symbolAddress("txBuffer"), 32);
    i2c().poke(SR1, RXNE);
    i2c().poke(DR, 0x77);
    runEventHandler();
    EXPECT_EQ(board_->readBytes(board_->symbolAddress("rxBuffer"), 32), received);
    EXPECT_EQ(board_->readBytes(board_->symbolAddress("txBuffer"), 32), toSend);
    EXPECT_EQ(read8(*board_, "rxBufferIndex"), 32);
    EXPECT_EQ(read8(*board_, "rxRemainCount"), 255);
}

TEST_F(I2cHandlerTest, TraceRecordsTheFirst25InvocationsOnly)
{
    setBlock(Block{});
    // SR1 with the TxE flag (handled) or BTF alone (not a write-phase flag);
    // the PEC byte of SR2 tells the entries apart.
    for (unsigned k = 0; k < 27; k++) {
        const uint32_t sr1 = k % 2 == 0 ? TXE : BTF;
        i2c().poke(SR1, sr1);
        i2c().poke(SR2, k << 8);
        write32(*board_, "debug32", k << 20, 3);
        runEventHandler();
    }
    EXPECT_EQ(read32(*board_, "i2c1_EV_ISR_Count"), 27u);
    for (unsigned k = 0; k < 25; k++) {
        const uint32_t sr1 = k % 2 == 0 ? TXE : BTF;
        EXPECT_EQ(read32(*board_, "i2cDebug_EV_ISRanfang", 2 * k), sr1) << k;
        EXPECT_EQ(read32(*board_, "i2cDebug_EV_ISRanfang", 2 * k + 1), k << 8) << k;
        EXPECT_EQ(read32(*board_, "i2cDebug_EV_ISRende", 2 * k), sr1) << k;
        EXPECT_EQ(read32(*board_, "i2cDebug_EV_ISRanfang_DebugFlags", k), k << 20) << k;
        EXPECT_EQ(read32(*board_, "i2cDebug_EV_ISRende_DebugFlags", k),
                  (k << 20) | bits({0}) | (k % 2 == 0 ? bits({4, 8}) : 0))
            << k;
    }
    // Words 48 and 49 are the last ones written; 25 and later entries leave the flag arrays alone.
    EXPECT_EQ(read32(*board_, "i2cDebug_EV_ISRende", 49), 24u << 8);
    EXPECT_EQ(read32(*board_, "i2cDebug_EV_ISRanfang_DebugFlags", 25), 0u);
    EXPECT_EQ(read32(*board_, "i2cDebug_EV_ISRende_DebugFlags", 26), 0u);
}

TEST_F(I2cHandlerTest, PathFlagWordAccumulatesAcrossTransfers)
{
    setBlock(Block{});
    write32(*board_, "debug32", bits({13, 15}), 3);
    i2c().poke(SR1, SB);
    i2c().poke(SR2, BUSY | MSL);
    runEventHandler();
    EXPECT_EQ(pathFlags(), bits({0, 1, 13, 15}));
    EXPECT_EQ(read32(*board_, "i2cDebug_EV_ISRanfang_DebugFlags", 0), bits({13, 15}));
}

// ---------------------------------------------------------------------------
// The error handler

class I2cErrorHandlerTest : public I2cHandlerTest {
protected:
    void SetUp() override
    {
        I2cHandlerTest::SetUp();
        velquarin_test::call(*board_, "ledInit");
    }
    void runErrorHandler() { velquarin_test::call(*board_, "i2c_handleErrorInterrupt"); }
};

TEST_F(I2cErrorHandlerTest, FirstErrorLightsLedCapturesStatusAndEndsTheTransfer)
{
    setBlock(Block{0, 1, 0, 0, 0});
    write32(*board_, "debug32", 0x1234, 3);
    i2c().poke(SR1, AF | TXE);
    i2c().poke(SR2, TRA | BUSY | MSL);
    EXPECT_FALSE(board_->ledLit());

    runErrorHandler();

    EXPECT_TRUE(board_->ledLit());
    EXPECT_EQ(read32(*board_, "debug32", 4), AF | TXE);
    EXPECT_EQ(read32(*board_, "debug32", 5), TRA | BUSY | MSL);
    EXPECT_EQ(i2c().peek(SR1) & (AF | ARLO | BERR), 0u);
    EXPECT_EQ(i2c().peek(SR1) & TXE, TXE);  // other flags stay
    EXPECT_EQ(i2c().peek(CR1) & (STOP | ACK), STOP | ACK);
    EXPECT_EQ(read8(*board_, "i2cBusyFlag"), 0);
    EXPECT_EQ(read8(*board_, "i2cErrorFlag"), 1);
    // Nothing else: the trace, the count, the path-flag word and the block stay.
    EXPECT_EQ(read32(*board_, "debug32", 3), 0x1234u);
    EXPECT_EQ(read32(*board_, "i2c1_EV_ISR_Count"), 0u);
    EXPECT_EQ(read8(*board_, "rxRemainCount"), 1);
    EXPECT_EQ(read8(*board_, "i2cDirectionWrite"), 0);
}

TEST_F(I2cErrorHandlerTest, LaterErrorsKeepTheFirstCapture)
{
    i2c().poke(SR1, ARLO);
    i2c().poke(SR2, BUSY);
    runErrorHandler();
    i2c().poke(SR1, BERR);
    i2c().poke(SR2, BUSY | MSL);
    runErrorHandler();
    EXPECT_EQ(read32(*board_, "debug32", 4), ARLO);
    EXPECT_EQ(read32(*board_, "debug32", 5), BUSY);
    EXPECT_EQ(i2c().peek(SR1) & (AF | ARLO | BERR), 0u);
    EXPECT_TRUE(board_->ledLit());
}

TEST_F(I2cErrorHandlerTest, ErrorWithoutTransferStillRequestsStopAndReleasesTheBlock)
{
    write8(*board_, "i2cBusyFlag", 0);
    i2c().poke(SR1, BERR);
    runErrorHandler();
    EXPECT_EQ(i2c().peek(CR1) & STOP, STOP);
    EXPECT_EQ(read8(*board_, "i2cBusyFlag"), 0);
    EXPECT_EQ(read8(*board_, "i2cErrorFlag"), 1);
}

}  // namespace
