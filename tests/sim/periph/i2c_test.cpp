// I2C1 (and I2C2) as a master on the board's buses, driven through its registers with no
// firmware: the flag sequences of RM0008 "I2C master mode" against the
// MPU-6050 model, SCL timing from CCR, the bus faults the board can inject,
// the interrupt lines and the three ways to reset the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/chip/stm32f103.h"
#include "sim/board/board.h"
#include "tests/sim/model_rig.h"

namespace {

using sim::Time;
using sim::fromMicroseconds;
using sim::fromMilliseconds;
using velquarin_model_test::address;
using velquarin_model_test::advanceUntil;
using velquarin_model_test::data;
using velquarin_model_test::Edge;
using velquarin_model_test::edgesOf;
using velquarin_model_test::repeatedStart;
using velquarin_model_test::start;
using velquarin_model_test::stop;

constexpr uint32_t CR1 = 0x00;
constexpr uint32_t CR2 = 0x04;
constexpr uint32_t DR = 0x10;
constexpr uint32_t SR1 = 0x14;
constexpr uint32_t SR2 = 0x18;
constexpr uint32_t CCR = 0x1C;
constexpr uint32_t TRISE = 0x20;

constexpr uint32_t PE = 1u << 0;
constexpr uint32_t START = 1u << 8;
constexpr uint32_t STOP = 1u << 9;
constexpr uint32_t ACK = 1u << 10;
constexpr uint32_t POS = 1u << 11;
constexpr uint32_t SWRST = 1u << 15;

constexpr uint32_t ITERREN = 1u << 8;
constexpr uint32_t ITEVTEN = 1u << 9;
constexpr uint32_t ITBUFEN = 1u << 10;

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

constexpr uint32_t kFreq8MHz = 8;  // PCLK1 after reset: HSI, no dividers
constexpr Time kPclk1Period = sim::periodOfHz(8'000'000);
constexpr uint32_t kCcr100kHz = 40;  // half period 40 x 125 ns = 5 us
constexpr uint32_t kCcr5kHz = 800;   // half period 100 us
constexpr Time kHalf100kHz = kCcr100kHz * kPclk1Period;

constexpr uint8_t kMpu = 0x68;
constexpr uint8_t kMpuWrite = kMpu << 1;
constexpr uint8_t kMpuRead = (kMpu << 1) | 1;

constexpr unsigned kIrqEvent = sim::Nvic::FirstIrq + sim::stm32f103::irq::I2C1_EV;
constexpr unsigned kIrqError = sim::Nvic::FirstIrq + sim::stm32f103::irq::I2C1_ER;

// A board with no firmware: PB6/PB7 alternate-function open-drain, I2C1 set
// for PCLK1 = 8 MHz and enabled. The test plays the part of the driver.
class I2cMaster {
public:
    explicit I2cMaster(const sim::BoardOptions& options = {}, uint32_t ccr = kCcr100kHz) : board_(options)
    {
        board_.gpio('B').busWrite(0x00, 4, 0xFF444444);  // CRL: PB6, PB7 nibbles 0xF
        write(CR2, kFreq8MHz);
        write(CCR, ccr);
        write(TRISE, kFreq8MHz + 1);
        write(CR1, PE);
    }

    sim::Board& board() { return board_; }
    sim::I2c& i2c() { return board_.i2c1(); }
    sim::Scheduler& scheduler() { return board_.scheduler(); }
    Time now() { return scheduler().now(); }
    void runFor(Time duration) { scheduler().runUntil(now() + duration); }
    const std::vector<sim::I2cRecord>& records() { return board_.i2cRecords(); }

    uint32_t read(uint32_t offset) { return i2c().busRead(offset, 2); }
    void write(uint32_t offset, uint32_t value) { i2c().busWrite(offset, 2, value); }
    uint32_t peek(uint32_t offset) { return i2c().peek(offset); }
    uint32_t sr1() { return read(SR1); }
    uint32_t sr2() { return read(SR2); }
    void setCr1(uint32_t bits) { write(CR1, read(CR1) | bits); }
    void clearCr1(uint32_t bits) { write(CR1, read(CR1) & ~bits); }

    // Waits, without touching a register, until one of the SR1 flags is set.
    std::optional<Time> waitFor(uint32_t flags, Time limit = fromMilliseconds(5))
    {
        return advanceUntil(scheduler(), now() + limit, [&] { return (peek(SR1) & flags) != 0; });
    }
    std::optional<Time> waitUntilBusFree(Time limit = fromMilliseconds(5))
    {
        return advanceUntil(scheduler(), now() + limit, [&] { return (peek(SR2) & BUSY) == 0; });
    }

    // EV5 then the address byte: START, SB, SR1 read, DR write.
    void startWith(uint8_t addressByte)
    {
        setCr1(START);
        ASSERT_TRUE(waitFor(SB)) << "no SB";
        sr1();
        write(DR, addressByte);
    }

    // EV6: waits for ADDR and clears it by SR1 then SR2.
    void clearAddrWhenSet()
    {
        ASSERT_TRUE(waitFor(ADDR)) << "no ADDR";
        sr1();
        sr2();
    }

    // Master transmitter up to EV8_2 (TxE and BTF, SCL held low): the caller
    // then requests STOP or a repeated START.
    void transmit(uint8_t addressByte, const std::vector<uint8_t>& bytes)
    {
        startWith(addressByte);
        clearAddrWhenSet();
        for (uint8_t byte : bytes) {
            ASSERT_TRUE(waitFor(TXE)) << "no TxE";
            sr1();
            write(DR, byte);
        }
        ASSERT_TRUE(waitFor(BTF)) << "no BTF";
        sr1();
    }

    void writeRegisters(const std::vector<uint8_t>& bytes)
    {
        transmit(kMpuWrite, bytes);
        setCr1(STOP);
        ASSERT_TRUE(waitUntilBusFree());
    }

    // Master receiver closed as RM0008 "Method 2" gives it for 1, 2 and more
    // bytes; ends with the STOP on the bus.
    std::vector<uint8_t> receive(uint8_t addressByte, size_t n)
    {
        std::vector<uint8_t> bytes;
        if (n == 2) {
            setCr1(ACK | POS);
        } else if (n > 2) {
            setCr1(ACK);
        }
        startWith(addressByte);
        if (n == 1) {
            // EV6_3: NACK and STOP programmed around the ADDR clearing.
            EXPECT_TRUE(waitFor(ADDR));
            clearCr1(ACK);
            sr1();
            sr2();
            setCr1(STOP);
            EXPECT_TRUE(waitFor(RXNE));
            bytes.push_back(static_cast<uint8_t>(read(DR)));
        } else if (n == 2) {
            // POS: the cleared ACK applies to the second byte.
            clearAddrWhenSet();
            clearCr1(ACK);
            EXPECT_TRUE(waitFor(BTF));
            setCr1(STOP);
            bytes.push_back(static_cast<uint8_t>(read(DR)));
            bytes.push_back(static_cast<uint8_t>(read(DR)));
            clearCr1(POS);
        } else {
            clearAddrWhenSet();
            for (size_t i = 0; i + 3 < n; i++) {
                EXPECT_TRUE(waitFor(RXNE));
                bytes.push_back(static_cast<uint8_t>(read(DR)));
            }
            // Byte N-2 in DR, N-1 in the shift register, SCL held low.
            EXPECT_TRUE(waitFor(BTF));
            clearCr1(ACK);
            sr1();
            bytes.push_back(static_cast<uint8_t>(read(DR)));
            setCr1(STOP);
            bytes.push_back(static_cast<uint8_t>(read(DR)));
            EXPECT_TRUE(waitFor(RXNE));
            bytes.push_back(static_cast<uint8_t>(read(DR)));
        }
        EXPECT_TRUE(waitUntilBusFree());
        return bytes;
    }

    // Register pointer written, repeated START at EV8_2, then the read.
    std::vector<uint8_t> readRegisters(uint8_t first, size_t n)
    {
        transmit(kMpuWrite, {first});
        setCr1(START);
        return receive(kMpuRead, n);
    }

    std::vector<Edge> sclEdges(Time from) { return edgesOf(board_.signals(), sim::SignalTrace::Scl, from); }

private:
    sim::Board board_;
};

// ---------------------------------------------------------------------------
// Whole transfers against the MPU-6050

struct WriteCase {
    const char* name;
    std::vector<uint8_t> bytes;  // register pointer first
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class I2cMasterWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(I2cMasterWriteTest, BytesReachTheDeviceInOneTransaction)
{
    const WriteCase& c = GetParam();
    I2cMaster m;
    m.writeRegisters(c.bytes);

    std::vector<sim::I2cRecord> expected = {start(), address(kMpuWrite, true)};
    for (uint8_t byte : c.bytes) {
        expected.push_back(data(byte, true));
    }
    expected.push_back(stop());
    EXPECT_EQ(m.records(), expected);
    for (size_t i = 1; i < c.bytes.size(); i++) {
        EXPECT_EQ(m.board().mpu6050()->registerValue(static_cast<uint8_t>(c.bytes[0] + i - 1)), c.bytes[i]);
    }
    EXPECT_EQ(m.board().mpu6050()->pointer(), static_cast<uint8_t>(c.bytes[0] + c.bytes.size() - 1));
    EXPECT_EQ(m.peek(SR2), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, I2cMasterWriteTest,
                         ::testing::Values(WriteCase{"PointerOnly", {0x75}}, WriteCase{"OneRegister", {0x6B, 0x01}},
                                           WriteCase{"ThreeRegisters", {0x19, 0x07, 0x06, 0x18}}),
                         velquarin_model_test::CaseName());

class I2cMasterReadTest : public ::testing::TestWithParam<size_t> {};

TEST_P(I2cMasterReadTest, BytesComeBackWithTheLastOneNacked)
{
    const size_t n = GetParam();
    I2cMaster m;
    std::vector<uint8_t> stored;
    for (size_t i = 0; i < n; i++) {
        stored.push_back(static_cast<uint8_t>(0xA0 + 7 * i));
        m.board().mpu6050()->setRegister(static_cast<uint8_t>(0x3B + i), stored.back());
    }

    EXPECT_EQ(m.readRegisters(0x3B, n), stored);

    std::vector<sim::I2cRecord> expected = {start(), address(kMpuWrite, true), data(0x3B, true), repeatedStart(),
                                            address(kMpuRead, true)};
    for (size_t i = 0; i < n; i++) {
        expected.push_back(data(stored[i], i + 1 < n));
    }
    expected.push_back(stop());
    EXPECT_EQ(m.records(), expected);
    EXPECT_EQ(m.peek(SR2), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, I2cMasterReadTest, ::testing::Values(1, 2, 3, 6),
                         [](const ::testing::TestParamInfo<size_t>& p) { return std::to_string(p.param) + "Bytes"; });

// ---------------------------------------------------------------------------
// START, address and the clearing sequences

TEST(I2cMasterStart, StartOnAnIdleBusSetsSbWithBusyAndMslAfterOneHalfPeriod)
{
    I2cMaster m;
    const Time requested = m.now();
    m.setCr1(START);
    EXPECT_EQ(m.waitFor(SB), requested + kHalf100kHz);
    EXPECT_EQ(m.sr1(), SB);
    EXPECT_EQ(m.sr2(), BUSY | MSL);
    EXPECT_EQ(m.peek(CR1) & START, 0u) << "START is cleared once the condition is on the bus";
    EXPECT_EQ(m.records(), std::vector<sim::I2cRecord>{start()});
}

TEST(I2cMasterStart, DrWriteWithoutAnSr1ReadLeavesSbSetAndSendsNothing)
{
    I2cMaster m;
    m.setCr1(START);
    ASSERT_TRUE(m.waitFor(SB));
    m.write(DR, kMpuWrite);
    m.runFor(fromMilliseconds(1));
    EXPECT_EQ(m.peek(SR1), SB);
    EXPECT_EQ(m.records(), std::vector<sim::I2cRecord>{start()});
    EXPECT_EQ(m.board().diagnostics().count(sim::Diagnostics::Kind::GuestError), 1u);

    m.sr1();
    m.write(DR, kMpuWrite);
    EXPECT_EQ(m.peek(SR1), 0u);
    ASSERT_TRUE(m.waitFor(ADDR));
    EXPECT_EQ(m.records().back(), address(kMpuWrite, true));
}

TEST(I2cMasterStart, AcknowledgedWriteAddressSetsAddrWithTxeAndTra)
{
    I2cMaster m;
    m.startWith(kMpuWrite);
    ASSERT_TRUE(m.waitFor(ADDR));
    EXPECT_EQ(m.sr1(), ADDR | TXE);
    EXPECT_EQ(m.sr2(), TRA | BUSY | MSL);
    EXPECT_EQ(m.peek(SR1), TXE) << "ADDR cleared, DR still empty";
}

TEST(I2cMasterStart, AcknowledgedReadAddressSetsAddrAlone)
{
    I2cMaster m;
    m.startWith(kMpuRead);
    ASSERT_TRUE(m.waitFor(ADDR));
    EXPECT_EQ(m.sr1(), ADDR);
    EXPECT_EQ(m.sr2(), BUSY | MSL);
    EXPECT_EQ(m.peek(SR1), 0u);
}

struct AddrClearCase {
    const char* name;
    bool sr1ReadBeforeAddr;  // an SR1 read while the address byte is still on the bus
    bool sr1ReadAfterAddr;
    bool cleared;
};

void PrintTo(const AddrClearCase& c, std::ostream* out) { *out << c.name; }

class I2cMasterAddrClearTest : public ::testing::TestWithParam<AddrClearCase> {};

// Only an SR1 read that saw ADDR arms the clearing SR2 read; until ADDR is
// cleared the master holds SCL low.
TEST_P(I2cMasterAddrClearTest, Sr2ReadClearsAddrOnlyAfterAnSr1ReadThatSawIt)
{
    const AddrClearCase& c = GetParam();
    I2cMaster m;
    m.startWith(kMpuRead);
    if (c.sr1ReadBeforeAddr) {
        m.runFor(kHalf100kHz);
        EXPECT_EQ(m.sr1(), 0u);
    }
    ASSERT_TRUE(m.waitFor(ADDR));
    if (c.sr1ReadAfterAddr) {
        m.sr1();
    }
    m.sr2();
    m.runFor(fromMilliseconds(1));
    EXPECT_EQ((m.peek(SR1) & ADDR) != 0, !c.cleared);
    EXPECT_EQ(m.records().size() > 2, c.cleared) << "data bytes follow only a cleared ADDR";
}

INSTANTIATE_TEST_SUITE_P(Sequences, I2cMasterAddrClearTest,
                         ::testing::Values(AddrClearCase{"Sr2ReadAlone", false, false, false},
                                           AddrClearCase{"Sr1ReadBeforeAddrSet", true, false, false},
                                           AddrClearCase{"Sr1ThenSr2", false, true, true}),
                         velquarin_model_test::CaseName());

// ---------------------------------------------------------------------------
// Transmitter: TxE, BTF and the held clock

TEST(I2cMasterTransmitter, TxeStaysSetWhileDrIsEmptyAndSclIsHeldLow)
{
    I2cMaster m;
    m.startWith(kMpuWrite);
    m.clearAddrWhenSet();
    const Time cleared = m.now();
    m.runFor(fromMilliseconds(1));
    EXPECT_EQ(m.peek(SR1), TXE);
    EXPECT_TRUE(m.sclEdges(cleared + 1).empty());
    EXPECT_FALSE(m.board().i2cBus().scl());

    // The first byte goes straight into the empty shift register.
    m.write(DR, 0x75);
    EXPECT_EQ(m.peek(SR1), TXE);
    ASSERT_TRUE(m.waitFor(BTF));
    EXPECT_EQ(m.records().back(), data(0x75, true));
}

TEST(I2cMasterTransmitter, DrWrittenDuringAByteClearsTxeUntilThatByteEnds)
{
    I2cMaster m;
    m.startWith(kMpuWrite);
    m.clearAddrWhenSet();
    m.write(DR, 0x6B);
    m.runFor(kHalf100kHz);
    m.sr1();
    m.write(DR, 0x00);
    EXPECT_EQ(m.peek(SR1) & TXE, 0u);

    const std::optional<Time> txe = m.waitFor(TXE);
    ASSERT_TRUE(txe);
    EXPECT_EQ(m.records().back(), data(0x6B, true));
    EXPECT_EQ(*txe, m.records().back().time) << "TxE rises as the byte boundary moves DR to the shift register";
    EXPECT_EQ(m.peek(SR1) & BTF, 0u);
}

TEST(I2cMasterTransmitter, ByteEndingWithDrEmptySetsBtfAndHoldsSclLow)
{
    I2cMaster m;
    m.startWith(kMpuWrite);
    m.clearAddrWhenSet();
    m.write(DR, 0x6B);
    const std::optional<Time> btf = m.waitFor(BTF);
    ASSERT_TRUE(btf);
    EXPECT_EQ(*btf, m.records().back().time);
    EXPECT_EQ(m.sr1(), TXE | BTF);
    EXPECT_EQ(m.sr2(), TRA | BUSY | MSL);
    m.runFor(fromMilliseconds(1));
    EXPECT_TRUE(m.sclEdges(*btf + 1).empty());
    EXPECT_FALSE(m.board().i2cBus().scl());

    // SR1 read (above) and a DR write clear BTF and restart the clock.
    m.write(DR, 0x01);
    EXPECT_EQ(m.peek(SR1), TXE);
    ASSERT_TRUE(m.waitFor(BTF));
    EXPECT_EQ(m.records().back(), data(0x01, true));
}

TEST(I2cMasterTransmitter, StopRequestedDuringAByteFollowsThatByteAndFreesTheBus)
{
    I2cMaster m;
    m.startWith(kMpuWrite);
    m.clearAddrWhenSet();
    m.write(DR, 0x6B);
    m.runFor(kHalf100kHz);
    m.setCr1(STOP);
    EXPECT_EQ(m.peek(SR2), TRA | BUSY | MSL) << "STOP waits for the byte on the bus";

    const std::optional<Time> free = m.waitUntilBusFree();
    ASSERT_TRUE(free);
    EXPECT_EQ(m.records(),
              (std::vector<sim::I2cRecord>{start(), address(kMpuWrite, true), data(0x6B, true), stop()}));
    EXPECT_EQ(*free, m.records().back().time) << "BUSY falls with the STOP condition";
    EXPECT_EQ(m.peek(SR2), 0u);
    EXPECT_EQ(m.peek(SR1), 0u);
    EXPECT_EQ(m.peek(CR1), PE) << "STOP is cleared by the hardware";
}

TEST(I2cMasterTransmitter, StopAtBtfClearsTxeAndBtf)
{
    I2cMaster m;
    m.transmit(kMpuWrite, {0x6B, 0x00});
    m.setCr1(STOP);
    ASSERT_TRUE(m.waitUntilBusFree());
    EXPECT_EQ(m.records().back(), stop());
    EXPECT_EQ(m.peek(SR1), 0u);
    EXPECT_EQ(m.peek(SR2), 0u);
}

// ---------------------------------------------------------------------------
// Repeated START

TEST(I2cMasterRepeatedStart, StartRequestedDuringAByteFollowsThatByte)
{
    I2cMaster m;
    m.startWith(kMpuWrite);
    m.clearAddrWhenSet();
    m.write(DR, 0x75);
    m.runFor(kHalf100kHz);
    m.setCr1(START);

    ASSERT_TRUE(m.waitFor(SB));
    EXPECT_EQ(m.records(),
              (std::vector<sim::I2cRecord>{start(), address(kMpuWrite, true), data(0x75, true), repeatedStart()}));
    EXPECT_EQ(m.sr1(), SB);
    EXPECT_EQ(m.sr2(), BUSY | MSL) << "TRA is gone after the repeated START";
}

TEST(I2cMasterRepeatedStart, StartRequestedAtAddrWithDrWrittenRightAfterFollowsThatByte)
{
    I2cMaster m;
    m.startWith(kMpuWrite);
    m.clearAddrWhenSet();
    m.setCr1(START);
    m.write(DR, 0x75);

    ASSERT_TRUE(m.waitFor(SB));
    EXPECT_EQ(m.records(),
              (std::vector<sim::I2cRecord>{start(), address(kMpuWrite, true), data(0x75, true), repeatedStart()}));
    m.sr1();
    m.write(DR, kMpuRead);
    ASSERT_TRUE(m.waitFor(ADDR));
    EXPECT_EQ(m.sr1(), ADDR);
    EXPECT_EQ(m.sr2(), BUSY | MSL);
}

// ---------------------------------------------------------------------------
// Receiver

TEST(I2cMasterReceiver, SecondByteBehindAnUnreadOneSetsBtfAndHoldsSclLow)
{
    I2cMaster m;
    m.board().mpu6050()->setRegister(0x3B, 0x12);
    m.board().mpu6050()->setRegister(0x3C, 0x34);
    m.board().mpu6050()->setRegister(0x3D, 0x56);
    m.transmit(kMpuWrite, {0x3B});
    m.setCr1(START | ACK);
    m.startWith(kMpuRead);
    m.clearAddrWhenSet();

    ASSERT_TRUE(m.waitFor(RXNE));
    EXPECT_EQ(m.peek(SR1), RXNE);
    EXPECT_EQ(m.peek(DR), 0x12u);
    const std::optional<Time> btf = m.waitFor(BTF);
    ASSERT_TRUE(btf);
    EXPECT_EQ(*btf, m.records().back().time);
    EXPECT_EQ(m.records().back(), data(0x34, true));
    EXPECT_EQ(m.sr1(), RXNE | BTF);
    m.runFor(fromMilliseconds(1));
    EXPECT_TRUE(m.sclEdges(*btf + 1).empty());

    // Reading DR moves the waiting byte up: RxNE stays, BTF clears, the clock runs again.
    EXPECT_EQ(m.read(DR), 0x12u);
    EXPECT_EQ(m.peek(SR1), RXNE);
    EXPECT_EQ(m.read(DR), 0x34u);
    EXPECT_EQ(m.peek(SR1), 0u);
    ASSERT_TRUE(m.waitFor(RXNE));
    EXPECT_EQ(m.records().back(), data(0x56, true));
}

TEST(I2cMasterReceiver, RxneAndDataOutliveTheStop)
{
    I2cMaster m;
    m.transmit(kMpuWrite, {0x75});
    m.setCr1(START);
    m.startWith(kMpuRead);
    ASSERT_TRUE(m.waitFor(ADDR));
    m.sr1();
    m.sr2();
    m.setCr1(STOP);
    ASSERT_TRUE(m.waitUntilBusFree());
    EXPECT_EQ(m.records().back(), stop());
    EXPECT_EQ(m.records()[m.records().size() - 2], data(0x68, false)) << "ACK was never set";
    EXPECT_EQ(m.peek(SR1), RXNE);
    EXPECT_EQ(m.read(DR), 0x68u);
    EXPECT_EQ(m.peek(SR1), 0u);
}

// ---------------------------------------------------------------------------
// Acknowledge failures

struct NackCase {
    const char* name;
    sim::BoardOptions options;
    std::vector<sim::I2cRecord> expected;
};

void PrintTo(const NackCase& c, std::ostream* out) { *out << c.name; }

sim::BoardOptions withoutDevice()
{
    sim::BoardOptions options;
    options.device = false;
    return options;
}

sim::BoardOptions deviceRefusing(bool address, bool registerByte)
{
    sim::BoardOptions options;
    options.deviceFaults.nackAddress = address;
    options.deviceFaults.nackRegister = registerByte;
    return options;
}

class I2cMasterNackTest : public ::testing::TestWithParam<NackCase> {};

// AF alone, the error line, nothing for the event line; the master waits for
// software to end the transfer.
TEST_P(I2cMasterNackTest, NackSetsAfAndRaisesOnlyTheErrorInterrupt)
{
    const NackCase& c = GetParam();
    I2cMaster m(c.options);
    m.write(CR2, kFreq8MHz | ITEVTEN | ITERREN);
    m.startWith(kMpuWrite);
    ASSERT_TRUE(m.waitFor(ADDR | TXE | AF));
    if ((m.peek(SR1) & ADDR) != 0) {
        m.sr1();
        m.sr2();
        m.write(DR, 0x6B);
        m.write(DR, 0x00);
        ASSERT_TRUE(m.waitFor(AF));
    }
    EXPECT_EQ(m.peek(SR1), AF) << "no ADDR, TxE or BTF";
    EXPECT_EQ(m.peek(SR2) & (BUSY | MSL), BUSY | MSL);
    EXPECT_TRUE(m.i2c().errorInterrupt().level());
    EXPECT_FALSE(m.i2c().eventInterrupt().level());
    EXPECT_TRUE(m.board().nvic().pending(kIrqError));
    m.runFor(fromMilliseconds(1));
    EXPECT_FALSE(m.board().i2cBus().scl()) << "SCL held low until software acts";

    m.setCr1(STOP);
    ASSERT_TRUE(m.waitUntilBusFree());
    EXPECT_EQ(m.records(), c.expected);
    m.write(SR1, ~AF & 0xFFFF);  // rc_w0
    EXPECT_EQ(m.peek(SR1), 0u);
    EXPECT_FALSE(m.i2c().errorInterrupt().level());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, I2cMasterNackTest,
    ::testing::Values(NackCase{"NobodyAtTheAddress", withoutDevice(), {start(), address(kMpuWrite, false), stop()}},
                      NackCase{"DeviceRefusesItsAddress",
                               deviceRefusing(true, false),
                               {start(), address(kMpuWrite, false), stop()}},
                      NackCase{"DeviceRefusesTheRegisterByte",
                               deviceRefusing(false, true),
                               {start(), address(kMpuWrite, true), data(0x6B, false), stop()}}),
    velquarin_model_test::CaseName());

// ---------------------------------------------------------------------------
// Bus faults

sim::BoardOptions withCompetingMaster()
{
    sim::BoardOptions options;
    options.competingMaster = true;
    return options;
}

// The other master addresses 0x48: its second address bit is 0 where ours
// (0xD0) is 1, so ours loses there.
TEST(I2cMasterBusFaults, LostArbitrationSetsArloAndReleasesTheLinesUntilTheWinnersStop)
{
    I2cMaster m(withCompetingMaster(), kCcr5kHz);
    m.write(CR2, kFreq8MHz | ITERREN);
    m.startWith(kMpuWrite);
    ASSERT_TRUE(m.waitFor(ARLO));
    EXPECT_EQ(m.peek(SR1), ARLO);
    EXPECT_EQ(m.peek(SR2), BUSY) << "MSL and TRA cleared";
    EXPECT_TRUE(m.i2c().sclOutput());
    EXPECT_TRUE(m.i2c().sdaOutput());
    EXPECT_TRUE(m.i2c().errorInterrupt().level());

    // A START requested now waits for the bus to be free.
    m.setCr1(START);
    const std::optional<Time> free = m.waitUntilBusFree(fromMilliseconds(10));
    ASSERT_TRUE(free);
    EXPECT_EQ(m.records(), (std::vector<sim::I2cRecord>{start(), address(0x48 << 1, false), stop()}));
    EXPECT_EQ(*free, m.records().back().time);
    const std::optional<Time> sb = m.waitFor(SB);
    ASSERT_TRUE(sb);
    EXPECT_GT(*sb, *free);
    EXPECT_EQ(m.peek(SR2), BUSY | MSL);
}

sim::BoardOptions withMisplacedStart()
{
    sim::BoardOptions options;
    options.misplacedStart = true;
    return options;
}

TEST(I2cMasterBusFaults, MisplacedStartInsideAByteSetsBerrAndTheMasterCarriesOn)
{
    I2cMaster m(withMisplacedStart(), kCcr5kHz);
    m.write(CR2, kFreq8MHz | ITERREN);
    m.startWith(kMpuWrite);
    ASSERT_TRUE(m.waitFor(BERR));
    EXPECT_TRUE(m.i2c().errorInterrupt().level());
    EXPECT_TRUE(m.board().nvic().pending(kIrqError));
    EXPECT_EQ(m.peek(SR2) & (BUSY | MSL), BUSY | MSL) << "the master keeps the bus";

    // The address byte still runs to its ninth clock.
    ASSERT_TRUE(m.waitFor(ADDR | AF));
    EXPECT_NE(m.peek(SR1) & BERR, 0u);
    m.write(SR1, ~BERR & 0xFFFF);
    EXPECT_EQ(m.peek(SR1) & BERR, 0u);
}

sim::BoardOptions withSdaStuckLow()
{
    sim::BoardOptions options;
    options.sdaStuckLow = true;
    return options;
}

TEST(I2cMasterBusFaults, SdaStuckLowKeepsBusyAfterEveryResetAndStartNeverComes)
{
    I2cMaster m(withSdaStuckLow());
    EXPECT_EQ(m.peek(SR2), BUSY);
    m.setCr1(SWRST);
    EXPECT_EQ(m.peek(SR2), BUSY);
    m.write(CR1, 0);
    m.board().rcc().busWrite(0x10, 4, 1u << 21);  // APB1RSTR.I2C1RST
    m.board().rcc().busWrite(0x10, 4, 0);
    EXPECT_EQ(m.peek(SR2), BUSY);

    m.write(CR2, kFreq8MHz);
    m.write(CCR, kCcr100kHz);
    m.write(CR1, PE);
    const Time requested = m.now();
    m.setCr1(START);
    EXPECT_FALSE(m.waitFor(SB, fromMilliseconds(10)));
    EXPECT_TRUE(m.sclEdges(requested).empty());
    EXPECT_NE(m.peek(CR1) & START, 0u) << "the request stays pending";
}

// ---------------------------------------------------------------------------
// SCL timing

struct SclTimingCase {
    const char* name;
    uint32_t ccr;
    Time low;
    Time high;
};

void PrintTo(const SclTimingCase& c, std::ostream* out) { *out << c.name; }

class I2cMasterSclTimingTest : public ::testing::TestWithParam<SclTimingCase> {};

// Clocks 1 to 9 of the address byte, from the SCL fall that ends the START.
TEST_P(I2cMasterSclTimingTest, ClockPeriodsFollowCcr)
{
    const SclTimingCase& c = GetParam();
    I2cMaster m({}, c.ccr);
    const Time requested = m.now();
    m.setCr1(START);
    const std::optional<Time> sb = m.waitFor(SB);
    ASSERT_TRUE(sb);
    EXPECT_EQ(*sb, requested + c.high) << "START hold";
    m.sr1();
    m.write(DR, kMpuWrite);
    ASSERT_TRUE(m.waitFor(ADDR));

    std::vector<Edge> expected = {{*sb, false}};
    Time t = *sb;
    for (int clock = 0; clock < 9; clock++) {
        t += c.low;
        expected.push_back({t, true});
        t += c.high;
        expected.push_back({t, false});
    }
    EXPECT_EQ(m.sclEdges(requested), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, I2cMasterSclTimingTest,
    ::testing::Values(SclTimingCase{"Standard100kHz", 40, 40 * kPclk1Period, 40 * kPclk1Period},
                      SclTimingCase{"Standard5kHz", 800, 800 * kPclk1Period, 800 * kPclk1Period},
                      SclTimingCase{"FastDuty2To1", 0x8000 | 10, 20 * kPclk1Period, 10 * kPclk1Period},
                      SclTimingCase{"FastDuty16To9", 0xC000 | 1, 16 * kPclk1Period, 9 * kPclk1Period}),
    velquarin_model_test::CaseName());

TEST(I2cMasterSclTiming, CcrWrittenWhilePeIsSetIsIgnored)
{
    I2cMaster m;
    m.write(CCR, kCcr5kHz);
    EXPECT_EQ(m.peek(CCR), kCcr100kHz);
    EXPECT_EQ(m.board().diagnostics().count(sim::Diagnostics::Kind::GuestError), 1u);
}

struct StretchCase {
    const char* name;
    Time stretch;
    Time lowAfterRegisterByte;
};

void PrintTo(const StretchCase& c, std::ostream* out) { *out << c.name; }

class I2cMasterStretchTest : public ::testing::TestWithParam<StretchCase> {};

// The device holds SCL low after acknowledging the register byte; the master's
// next clock starts only when SCL is really high.
TEST_P(I2cMasterStretchTest, DeviceHoldingSclDelaysTheNextClock)
{
    const StretchCase& c = GetParam();
    sim::BoardOptions options;
    options.deviceFaults.stretchAfterRegister = c.stretch;
    I2cMaster m(options);
    m.startWith(kMpuWrite);
    m.clearAddrWhenSet();
    m.write(DR, 0x6B);
    m.write(DR, 0x01);
    ASSERT_TRUE(m.waitFor(BTF));
    ASSERT_EQ(m.records().size(), 4u);
    const Time registerAcked = m.records()[2].time;
    const std::vector<Edge> after = m.sclEdges(registerAcked + 1);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), (Edge{registerAcked + c.lowAfterRegisterByte, true}));
    EXPECT_EQ(m.records()[3], data(0x01, true));
    EXPECT_EQ(m.board().mpu6050()->registerValue(0x6B), 0x01);
}

INSTANTIATE_TEST_SUITE_P(Stretch, I2cMasterStretchTest,
                         ::testing::Values(StretchCase{"None", 0, kHalf100kHz},
                                           StretchCase{"ShorterThanTheLowPeriod", fromMicroseconds(2), kHalf100kHz},
                                           StretchCase{"FiftyMicroseconds", fromMicroseconds(50),
                                                       fromMicroseconds(50)}),
                         velquarin_model_test::CaseName());

// ---------------------------------------------------------------------------
// Interrupt lines

struct LineCase {
    const char* name;
    uint32_t sr1;
    uint32_t enables;
    bool event;
    bool error;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class I2cInterruptLineTest : public ::testing::TestWithParam<LineCase> {};

// Event = ITEVTEN & (SB | ADDR | BTF | ...) | ITEVTEN & ITBUFEN & (TxE | RxNE);
// error = ITERREN & (BERR | ARLO | AF | ...). Both reach the NVIC as levels.
TEST_P(I2cInterruptLineTest, LinesAreFunctionsOfFlagsAndEnables)
{
    const LineCase& c = GetParam();
    sim::Board board;
    board.i2c1().poke(SR1, c.sr1);
    board.i2c1().busWrite(CR2, 2, kFreq8MHz | c.enables);
    EXPECT_EQ(board.i2c1().eventInterrupt().level(), c.event);
    EXPECT_EQ(board.i2c1().errorInterrupt().level(), c.error);
    EXPECT_EQ(board.nvic().pending(kIrqEvent), c.event);
    EXPECT_EQ(board.nvic().pending(kIrqError), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, I2cInterruptLineTest,
    ::testing::Values(LineCase{"SbWithItevten", SB, ITEVTEN, true, false},
                      LineCase{"SbWithoutEnables", SB, 0, false, false},
                      LineCase{"AddrWithItevten", ADDR, ITEVTEN, true, false},
                      LineCase{"BtfWithItevtenAlone", BTF, ITEVTEN, true, false},
                      LineCase{"TxeWithItevtenAlone", TXE, ITEVTEN, false, false},
                      LineCase{"TxeWithItevtenAndItbufen", TXE, ITEVTEN | ITBUFEN, true, false},
                      LineCase{"RxneWithItbufenAlone", RXNE, ITBUFEN, false, false},
                      LineCase{"RxneWithItevtenAndItbufen", RXNE, ITEVTEN | ITBUFEN, true, false},
                      LineCase{"AfWithIterren", AF, ITERREN, false, true},
                      LineCase{"ArloWithIterren", ARLO, ITERREN, false, true},
                      LineCase{"BerrWithIterren", BERR, ITERREN, false, true},
                      LineCase{"ErrorsWithEventEnablesOnly", AF | ARLO | BERR, ITEVTEN | ITBUFEN, false, false},
                      LineCase{"AddrAndAfWithBoth", ADDR | AF, ITEVTEN | ITERREN, true, true}),
    velquarin_model_test::CaseName());

TEST(I2cInterruptLine, TxeKeepsTheEventLineHighUntilDrIsWritten)
{
    I2cMaster m;
    m.write(CR2, kFreq8MHz | ITEVTEN | ITBUFEN);
    m.startWith(kMpuWrite);
    ASSERT_TRUE(m.waitFor(ADDR));
    m.sr1();
    m.sr2();
    EXPECT_TRUE(m.i2c().eventInterrupt().level()) << "TxE with ITBUFEN after ADDR is cleared";
    m.write(DR, 0x6B);
    m.write(DR, 0x00);
    EXPECT_FALSE(m.i2c().eventInterrupt().level());
    ASSERT_TRUE(m.waitFor(TXE));
    EXPECT_TRUE(m.i2c().eventInterrupt().level());
    m.write(CR2, kFreq8MHz | ITEVTEN);
    EXPECT_FALSE(m.i2c().eventInterrupt().level());
}

// ---------------------------------------------------------------------------
// PE, SWRST and the RCC reset line

struct ResetCase {
    const char* name;
    void (*reset)(I2cMaster&);
};

void PrintTo(const ResetCase& c, std::ostream* out) { *out << c.name; }

class I2cResetTest : public ::testing::TestWithParam<ResetCase> {};

// Taken while the master holds SCL low at ADDR: every register back to its
// reset value, the lines released, no request left.
TEST_P(I2cResetTest, ResetMidTransferRestoresResetValuesAndReleasesTheLines)
{
    I2cMaster m;
    m.write(CR2, kFreq8MHz | ITEVTEN | ITERREN);
    m.setCr1(ACK);
    m.startWith(kMpuWrite);
    ASSERT_TRUE(m.waitFor(ADDR));
    ASSERT_TRUE(m.i2c().eventInterrupt().level());
    m.runFor(fromMicroseconds(2));  // the device lets go of its acknowledge

    GetParam().reset(m);
    for (uint32_t offset : {CR1, CR2, DR, SR1, SR2, CCR}) {
        EXPECT_EQ(m.peek(offset), 0u) << "offset 0x" << std::hex << offset;
    }
    EXPECT_EQ(m.peek(TRISE), 2u);
    EXPECT_TRUE(m.i2c().sclOutput());
    EXPECT_TRUE(m.i2c().sdaOutput());
    EXPECT_TRUE(m.board().i2cBus().scl());
    EXPECT_FALSE(m.i2c().eventInterrupt().level());
    m.runFor(fromMilliseconds(1));
    EXPECT_EQ(m.peek(SR1), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, I2cResetTest,
    ::testing::Values(ResetCase{"Swrst",
                                [](I2cMaster& m) {
                                    m.setCr1(SWRST);
                                    EXPECT_EQ(m.peek(CR1), SWRST) << "held in reset until SWRST is written 0";
                                    m.write(CR1, 0);
                                }},
                      ResetCase{"RccResetLine",
                                [](I2cMaster& m) {
                                    m.board().rcc().busWrite(0x10, 4, 1u << 21);  // APB1RSTR.I2C1RST
                                    m.board().rcc().busWrite(0x10, 4, 0);
                                }}),
    velquarin_model_test::CaseName());

TEST(I2cPeripheralEnable, PeClearedWhileIdleClearsRequestsAckAndFlagsButKeepsTheSetUp)
{
    I2cMaster m;
    m.transmit(kMpuWrite, {0x75});
    m.setCr1(START);
    m.startWith(kMpuRead);
    m.clearAddrWhenSet();
    m.setCr1(STOP);
    ASSERT_TRUE(m.waitUntilBusFree());
    m.setCr1(ACK);
    ASSERT_EQ(m.peek(SR1), RXNE) << "the last byte left unread";

    m.write(CR1, ACK);  // PE = 0
    EXPECT_EQ(m.peek(CR1), 0u) << "ACK is cleared with PE";
    EXPECT_EQ(m.peek(SR1), 0u);
    EXPECT_EQ(m.peek(CR2), kFreq8MHz);
    EXPECT_EQ(m.peek(CCR), kCcr100kHz);
    EXPECT_EQ(m.peek(TRISE), kFreq8MHz + 1);

    m.write(CR1, START | ACK);
    EXPECT_EQ(m.peek(CR1), 0u) << "requests need PE";
    EXPECT_FALSE(m.waitFor(SB, fromMilliseconds(1)));
}

TEST(I2cPeripheralEnable, PeClearedDuringATransferTakesEffectAfterTheStop)
{
    I2cMaster m;
    m.startWith(kMpuWrite);
    m.clearAddrWhenSet();
    m.write(DR, 0x6B);
    m.setCr1(STOP);
    m.clearCr1(PE);
    EXPECT_EQ(m.peek(SR2), TRA | BUSY | MSL) << "the byte and the STOP go out first";
    EXPECT_EQ(m.peek(SR1), TXE);

    ASSERT_TRUE(m.waitUntilBusFree());
    EXPECT_EQ(m.records(), (std::vector<sim::I2cRecord>{start(), address(kMpuWrite, true), data(0x6B, true), stop()}));
    EXPECT_EQ(m.peek(SR1), 0u);
    EXPECT_EQ(m.peek(SR2), 0u);
    EXPECT_EQ(m.peek(CR1), 0u);
}

// Every I2C block of the chip's table, driven through its registers on the
// board: its START and address go out on its own bus and pins, its flags
// pend its own NVIC inputs. I2C1's bus has the MPU-6050 at 0x68; I2C2's has
// nothing on it, so the address is not acknowledged there.
struct InstanceCase {
    const char* name;
    unsigned enableBit;  // RCC_APB1ENR
    const char* sclWire;
    const char* sdaWire;
    sim::I2cBus& (*bus)(sim::Board&);
    unsigned eventIrq;
    unsigned errorIrq;
    bool acknowledged;
};

void PrintTo(const InstanceCase& c, std::ostream* out) { *out << c.name; }

sim::I2cBus& deviceBus(sim::Board& board) { return board.i2cBus(); }
sim::I2cBus& secondBus(sim::Board& board) { return board.i2c2Bus(); }

class I2cInstanceTest : public ::testing::TestWithParam<InstanceCase> {};

TEST_P(I2cInstanceTest, StartAndAddressGoOutOnItsOwnBusAndRaiseItsOwnLines)
{
    const InstanceCase& c = GetParam();
    sim::Board board;
    sim::I2c& i2c = board.chip().model<sim::I2c>(c.name);
    board.rcc().busWrite(0x18, 4, board.rcc().busRead(0x18, 4) | (1u << 3));  // IOPBEN
    board.rcc().busWrite(0x1C, 4, board.rcc().busRead(0x1C, 4) | (1u << c.enableBit));
    board.gpio('B').busWrite(0x00, 4, 0xFF444444);  // PB6, PB7: AF open-drain
    board.gpio('B').busWrite(0x04, 4, 0x4444FF44);  // PB10, PB11: AF open-drain
    i2c.busWrite(CR2, 2, 8 | ITERREN | ITEVTEN);  // FREQ 8 MHz
    i2c.busWrite(CCR, 2, 40);
    i2c.busWrite(CR1, 2, PE);
    const unsigned event = sim::Nvic::FirstIrq + c.eventIrq;
    const unsigned error = sim::Nvic::FirstIrq + c.errorIrq;

    i2c.busWrite(CR1, 2, PE | START);
    ASSERT_TRUE(advanceUntil(board.scheduler(), board.scheduler().now() + fromMilliseconds(1),
                             [&] { return (i2c.peek(SR1) & SB) != 0; }));
    EXPECT_TRUE(board.nvic().pending(event));
    EXPECT_FALSE(c.bus(board).sda()) << "START: SDA low on its own bus";
    const std::optional<sim::SignalTrace::Signal> sda = velquarin_model_test::signalNamed(board.signals(), c.sdaWire);
    ASSERT_TRUE(sda.has_value());
    EXPECT_FALSE(board.signals().level(*sda));

    i2c.busRead(SR1, 2);
    i2c.busWrite(DR, 2, 0xD0);  // 0x68, write
    ASSERT_TRUE(advanceUntil(board.scheduler(), board.scheduler().now() + fromMilliseconds(1),
                             [&] { return (i2c.peek(SR1) & (ADDR | AF)) != 0; }));
    EXPECT_EQ((i2c.peek(SR1) & ADDR) != 0, c.acknowledged);
    EXPECT_EQ(board.nvic().pending(error), !c.acknowledged);
    const std::optional<sim::SignalTrace::Signal> scl = velquarin_model_test::signalNamed(board.signals(), c.sclWire);
    ASSERT_TRUE(scl.has_value());
    const std::vector<Edge> sclEdges = edgesOf(board.signals(), *scl);
    EXPECT_EQ(std::count_if(sclEdges.begin(), sclEdges.end(), [](const Edge& edge) { return edge.level; }), 9)
        << "nine clock pulses: the address and its acknowledge";
}

INSTANTIATE_TEST_SUITE_P(
    Instances, I2cInstanceTest,
    ::testing::Values(InstanceCase{"I2C1", 21, "SCL", "SDA", deviceBus, sim::stm32f103::irq::I2C1_EV,
                                   sim::stm32f103::irq::I2C1_ER, true},
                      InstanceCase{"I2C2", 22, "PB10", "PB11", secondBus, sim::stm32f103::irq::I2C2_EV,
                                   sim::stm32f103::irq::I2C2_ER, false}),
    velquarin_model_test::CaseName());

}  // namespace
