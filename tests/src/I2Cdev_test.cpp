// The bus set-up and the register read with time-outs, called on the
// emulated board against the MPU-6050 model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/chip/stm32f103.h"
#include "tests/support/case_name.h"
#include "tests/support/console_text.h"
#include "tests/support/firmware_board.h"

namespace {

using velquarin_test::call;
using velquarin_test::consoleOf;
using velquarin_test::read8;
using velquarin_test::blockNarration;
using velquarin_test::kEndl;
using velquarin_test::nameValue;
using velquarin_test::write8;

std::string header(unsigned length, uint8_t regAddr) { return velquarin_test::readHeader(length, regAddr); }

std::string hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// The firmware run up to main's first pause: console, tick and I2C1 (with
// its interrupts) are set up; the test then calls the read directly.
class ReadBytesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        board_ = std::make_unique<sim::Board>(options());
        ASSERT_TRUE(board_->load(velquarin_test::firmwarePath()).isOk());
        ASSERT_EQ(board_->runUntil("delay", sim::fromMilliseconds(100)).end, sim::Board::End::Breakpoint);
        if (sim::Mpu6050* mpu = board_->mpu6050()) {
            for (unsigned reg = 0; reg <= sim::Mpu6050::kWhoAmI; reg++) {
                mpu->setRegister(static_cast<uint8_t>(reg), registerValue(reg));
            }
        }
        data_ = velquarin_test::placeString(*board_, std::string(160, '\x5A'));
    }
    virtual sim::BoardOptions options() { return {}; }

    // Register contents the device answers with (0 past WHO_AM_I).
    static uint8_t registerValue(unsigned reg)
    {
        if (reg == sim::Mpu6050::kPwrMgmt1) {
            return 0x40;
        }
        if (reg == sim::Mpu6050::kWhoAmI) {
            return 0x68;
        }
        return reg > sim::Mpu6050::kWhoAmI ? 0 : static_cast<uint8_t>(reg * 7 + 1);
    }

    std::string read(uint8_t regAddr, uint8_t length, uint16_t timeout, int8_t* result)
    {
        uint32_t value = 0;
        const std::string sent = consoleOf(*board_, "I2Cdev::readBytes", {0xD0, regAddr, length, data_, timeout}, &value);
        *result = static_cast<int8_t>(value);
        return sent;
    }

    std::vector<uint8_t> data(size_t n) const { return board_->readBytes(data_, n); }

    size_t addressesOnTheBus() const
    {
        size_t n = 0;
        for (const sim::I2cRecord& r : board_->i2cRecords()) {
            n += r.kind == sim::I2cRecord::Kind::Address ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<sim::Board> board_;
    uint32_t data_ = 0;
};

struct ReadCase {
    const char* name;
    uint8_t regAddr;
    uint8_t length;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadLength : public ReadBytesTest, public ::testing::WithParamInterface<ReadCase> {};

// Chunks of at most 32 bytes, each its own transaction and narration block;
// bytes echoed in hexadecimal, a space after each but the last.
TEST_P(ReadLength, CopiesAndEchoesEveryByteInChunksOf32)
{
    const ReadCase& c = GetParam();
    int8_t result = 0;
    const std::string sent = read(c.regAddr, c.length, 1000, &result);

    std::string expected = header(c.length, c.regAddr);
    std::vector<uint8_t> bytes;
    for (unsigned k = 0; k < c.length; k += 32) {
        const uint8_t chunk = static_cast<uint8_t>(std::min(32u, c.length - k));
        expected += blockNarration(static_cast<uint8_t>(c.regAddr + k), chunk);
        for (unsigned i = 0; i < chunk; i++) {
            const uint8_t value = registerValue((c.regAddr + k + i) & 0xFF);
            bytes.push_back(value);
            expected += hex(value) + (bytes.size() < c.length ? " " : "");
        }
    }
    expected += ". Done (" + std::to_string(c.length) + " read)." + kEndl;

    EXPECT_EQ(sent, expected);
    EXPECT_EQ(result, static_cast<int8_t>(c.length));
    EXPECT_EQ(data(c.length), bytes);
    EXPECT_EQ(data(c.length + 1).back(), 0x5A) << "a byte written past the read";
    EXPECT_EQ(addressesOnTheBus(), 2 * ((c.length + 31u) / 32));
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReadLength,
                         ::testing::Values(ReadCase{"OneByte", 0x6B, 1}, ReadCase{"TwoBytes", 0x3B, 2},
                                           ReadCase{"ThirtyTwo", 0x00, 32}, ReadCase{"ThirtyThree", 0x00, 33},
                                           ReadCase{"FortyWrappingRegister", 0xF0, 40},
                                           ReadCase{"LargestCount", 0x10, 127}),
                         velquarin_test::CaseName());

TEST_F(ReadBytesTest, SecondChunkOfAWrappingReadStartsAtItsWrappedRegister)
{
    int8_t result = 0;
    read(0xF0, 40, 1000, &result);
    std::vector<uint8_t> registerBytes;
    const std::vector<sim::I2cRecord>& records = board_->i2cRecords();
    for (size_t i = 1; i < records.size(); i++) {
        if (records[i - 1].kind == sim::I2cRecord::Kind::Address && records[i - 1].value == 0xD0) {
            registerBytes.push_back(records[i].value);
        }
    }
    EXPECT_EQ(registerBytes, (std::vector<uint8_t>{0xF0, 0x10}));
}

TEST_F(ReadBytesTest, LengthZeroTouchesNeitherBusNorBlock)
{
    write8(*board_, "regAddr", 0x33);
    int8_t result = -1;
    EXPECT_EQ(read(0x6B, 0, 1000, &result), header(0, 0x6B) + ". Done (0 read)." + kEndl);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(addressesOnTheBus(), 0u);
    EXPECT_EQ(read8(*board_, "regAddr"), 0x33);
}

TEST_F(ReadBytesTest, LengthAbove127IsRefusedWithoutTouchingBusOrBuffer)
{
    int8_t result = 0;
    EXPECT_EQ(read(0x00, 128, 1000, &result), header(128, 0x00) + "  !!!ERR, readBytes, length" + kEndl);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(addressesOnTheBus(), 0u);
    EXPECT_EQ(data(160), std::vector<uint8_t>(160, 0x5A));
}

// With no time at all, the wait for the started transfer fails at once; the
// transfer itself goes on under interrupts.
TEST_F(ReadBytesTest, TimeoutZeroStartsTheTransferAndGivesUpOnIt)
{
    int8_t result = 0;
    EXPECT_EQ(read(0x75, 1, 0, &result),
              header(1, 0x75) + blockNarration(0x75, 1) + "  !!!TO, readBytes, i2cBusyFlag" + kEndl);
    EXPECT_EQ(result, -1);
    board_->runFor(sim::fromMilliseconds(20));
    EXPECT_EQ(read8(*board_, "i2cBusyFlag"), 0);
    EXPECT_EQ(read8(*board_, "rxBuffer"), 0x68);
    EXPECT_EQ(data(1)[0], 0x5A);
}

TEST_F(ReadBytesTest, WaitsForAnEarlierTransferToEnd)
{
    int8_t result = 0;
    read(0x75, 1, 0, &result);  // leaves its transfer running
    const std::string sent = read(0x6B, 1, 1000, &result);
    EXPECT_EQ(sent, header(1, 0x6B) + blockNarration(0x6B, 1) + "40. Done (1 read)." + kEndl);
    EXPECT_EQ(result, 1);
}

TEST_F(ReadBytesTest, GivesUpOnATransferThatNeverEnds)
{
    write8(*board_, "i2cBusyFlag", 1);
    const sim::Time before = board_->now();
    int8_t result = 0;
    EXPECT_EQ(read(0x6B, 1, 20, &result), header(1, 0x6B) + "  !!!TO, readBytes, i2cBusyFlag1" + kEndl);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(addressesOnTheBus(), 0u);
    EXPECT_GE(board_->now() - before, sim::fromMilliseconds(19));
}

TEST_F(ReadBytesTest, TimesItselfAcrossTheWrapOfTheTick)
{
    velquarin_test::write16(*board_, "isrCount", 65534);
    int8_t result = 0;
    EXPECT_EQ(read(0x6B, 1, 1000, &result), header(1, 0x6B) + blockNarration(0x6B, 1) + "40. Done (1 read)." + kEndl);
    EXPECT_EQ(result, 1);
}

TEST_F(ReadBytesTest, ReadByteIsTheOneByteRead)
{
    uint32_t result = 0;
    const std::string sent = consoleOf(*board_, "I2Cdev::readByte", {0xD0, 0x75, data_, 1000}, &result);
    EXPECT_EQ(sent, header(1, 0x75) + blockNarration(0x75, 1) + "68. Done (1 read)." + kEndl);
    EXPECT_EQ(result & 0xFF, 1u);
    EXPECT_EQ(data(1)[0], 0x68);
}

class ReadWithoutDevice : public ReadBytesTest {
protected:
    sim::BoardOptions options() override
    {
        sim::BoardOptions o;
        o.device = false;
        return o;
    }
};

// A transfer ended by the error handler is a failed read: nothing copied.
TEST_F(ReadWithoutDevice, ReportsTheBusErrorAndCopiesNothing)
{
    int8_t result = 0;
    EXPECT_EQ(read(0x6B, 4, 1000, &result),
              header(4, 0x6B) + blockNarration(0x6B, 4) + "  !!!ERR, readBytes, bus error" + kEndl);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(data(4), std::vector<uint8_t>(4, 0x5A));
}

class ReadOnBusyBus : public ReadBytesTest {
protected:
    sim::BoardOptions options() override
    {
        sim::BoardOptions o;
        o.sdaStuckLow = true;
        return o;
    }
};

TEST_F(ReadOnBusyBus, TimesOutWithoutStartingATransfer)
{
    const sim::Time before = board_->now();
    int8_t result = 0;
    EXPECT_EQ(read(0x6B, 1, 30, &result), header(1, 0x6B) + "  !!!TO, readBytes, Bus busy" + kEndl);
    EXPECT_EQ(result, -1);
    EXPECT_GE(board_->now() - before, sim::fromMilliseconds(29));
    EXPECT_EQ(addressesOnTheBus(), 0u);
    EXPECT_EQ(read8(*board_, "i2cBusyFlag"), 0);
}

// ---------------------------------------------------------------------------
// The bus set-up

const std::string kFirstInit = "I2C1::init()... !i2cModulisReady, enable tim2, I2C1 DeInit, enable GPIO AF, I2C1 Init";

class InitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        board_ = velquarin_test::bootToMain();
        call(*board_, "Serial::begin", {256000});
        board_->haltFor(sim::fromMicroseconds(100));
    }

    std::string init(uint32_t speed, bool interrupt)
    {
        return consoleOf(*board_, "I2Cdev::init", {speed, interrupt ? 1u : 0u});
    }

    std::unique_ptr<sim::Board> board_;
};

TEST_F(InitTest, SetsUpI2c1AsA5kHzMasterWithInterrupts)
{
    EXPECT_EQ(init(5000, true), kFirstInit + " enable I2C1-Interrupts");
    sim::I2c& i2c = board_->i2c1();
    EXPECT_EQ(i2c.peek(0x04), 0x0700u | 36);  // CR2: ITBUFEN, ITEVTEN, ITERREN, FREQ 36 MHz
    EXPECT_EQ(i2c.peek(0x1C), 3600u);         // CCR: 100 us half periods, standard mode
    EXPECT_EQ(i2c.peek(0x20), 37u);           // TRISE: 1000 ns at 36 MHz, plus one
    EXPECT_EQ(i2c.peek(0x00), 0x0401u);       // CR1: ACK, PE
    EXPECT_EQ(i2c.peek(0x08), 0x4000u);       // OAR1: own address 0, 7-bit
    EXPECT_EQ(board_->gpio('B').configuration(6), 0xFu);  // AF open-drain, 50 MHz
    EXPECT_EQ(board_->gpio('B').configuration(7), 0xFu);
    for (unsigned irq : {28u, 31u, 32u}) {
        EXPECT_TRUE(board_->nvic().enabled(sim::Nvic::FirstIrq + irq)) << irq;
        EXPECT_EQ(board_->nvic().priority(sim::Nvic::FirstIrq + irq), 0) << irq;
    }
    EXPECT_EQ(velquarin_test::read32(*board_, "I2C_Module"), sim::stm32f103::base::I2C1);
    EXPECT_EQ(read8(*board_, "I2Cdev::i2cModulisReady"), 1);
    EXPECT_EQ(board_->tim2().peek(0x00) & 1, 1u);  // the tick runs
    EXPECT_GE(call(*board_, "millis"), 1u);
}

TEST_F(InitTest, SecondCallOnlyNarratesItsName)
{
    init(5000, true);
    const uint32_t cr2 = board_->i2c1().peek(0x04);
    const uint32_t ccr = board_->i2c1().peek(0x1C);
    const uint16_t ticks = velquarin_test::read16(*board_, "isrCount");
    EXPECT_EQ(init(100000, false), "I2C1::init()...");
    EXPECT_EQ(board_->i2c1().peek(0x04), cr2);
    EXPECT_EQ(board_->i2c1().peek(0x1C), ccr);
    EXPECT_GE(velquarin_test::read16(*board_, "isrCount"), ticks);
}

TEST_F(InitTest, WithoutInterruptsLeavesNvicAndEnablesAlone)
{
    EXPECT_EQ(init(5000, false), kFirstInit);
    EXPECT_EQ(board_->i2c1().peek(0x04), 36u);
    EXPECT_FALSE(board_->nvic().enabled(sim::Nvic::FirstIrq + 31));
    EXPECT_FALSE(board_->nvic().enabled(sim::Nvic::FirstIrq + 32));
    EXPECT_EQ(board_->i2c1().peek(0x00) & 1, 1u);  // PE
}

struct SpeedCase {
    const char* name;
    uint32_t speed;
    uint32_t ccr;
    uint32_t trise;
};

void PrintTo(const SpeedCase& c, std::ostream* out) { *out << c.speed << " Hz"; }

class InitSpeed : public InitTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(InitSpeed, DerivesTheClockControlFromPclk1)
{
    init(GetParam().speed, true);
    EXPECT_EQ(board_->i2c1().peek(0x1C), GetParam().ccr);
    EXPECT_EQ(board_->i2c1().peek(0x20), GetParam().trise);
}

// Fast mode takes the 16/9 duty cycle; below what 12 bits of CCR can
// express, the slowest rate is used.
INSTANTIATE_TEST_SUITE_P(Speeds, InitSpeed,
                         ::testing::Values(SpeedCase{"TheFirmwares5kHz", 5000, 3600, 37},
                                           SpeedCase{"Standard100kHz", 100000, 180, 37},
                                           SpeedCase{"Fast400kHzWithDuty16To9", 400000, 0xC000 | 3, 11},
                                           SpeedCase{"Below1kHzTheSlowestCcr", 1000, 0xFFF, 37}),
                         velquarin_test::CaseName());

}  // namespace
