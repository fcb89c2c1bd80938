// The console's output vocabulary, checked byte for byte by calling the
// firmware's own functions on the emulated board.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/firmware_board.h"

namespace {

using velquarin_test::bootToMain;
using velquarin_test::consoleOf;
using velquarin_test::placeString;

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        board_ = bootToMain();
        velquarin_test::call(*board_, "Serial::begin", {256000});
        board_->haltFor(sim::fromMicroseconds(100));  // the idle frame that enabling TE sends
    }

    std::unique_ptr<sim::Board> board_;
};

uint32_t word(int32_t value) { return static_cast<uint32_t>(value); }

std::string zeros(size_t n) { return std::string(n, '0'); }

struct NumberCase {
    int32_t value;
    int radix;
    std::string text;  // the bytes sent
    uint32_t length;   // the result: the number text alone, without radix-2 padding
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.value << " in radix " << c.radix; }

class SerialNumberTest : public SerialTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(SerialNumberTest, PrintValSendsTheNumberTextAndReturnsItsLength)
{
    const NumberCase& c = GetParam();
    uint32_t result = 0;
    const std::string sent =
        consoleOf(*board_, "Serial::printVal", {word(c.value), word(static_cast<int8_t>(c.radix))}, &result);
    EXPECT_EQ(sent, c.text);
    EXPECT_EQ(result, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    NumberTexts, SerialNumberTest,
    ::testing::Values(NumberCase{0, 2, zeros(32), 1}, NumberCase{0, 10, "0", 1}, NumberCase{0, 16, "0", 1},
                      NumberCase{5, 2, zeros(29) + "101", 3}, NumberCase{-1, 2, std::string(32, '1'), 32},
                      NumberCase{INT_MIN, 2, "1" + zeros(31), 32}, NumberCase{-1, 16, "ffffffff", 8},
                      NumberCase{-1, 10, "-1", 2}, NumberCase{INT_MIN, 10, "-2147483648", 11},
                      NumberCase{INT_MAX, 10, "2147483647", 10}, NumberCase{INT_MIN, 16, "80000000", 8},
                      NumberCase{-255, 8, "37777777401", 11}, NumberCase{35, 36, "z", 1},
                      NumberCase{123456789, 36, "21i3v9", 6}, NumberCase{0xBEEF, 16, "beef", 4},
                      NumberCase{5, 0, "", 0}, NumberCase{5, 1, "", 0}, NumberCase{5, 37, "", 0},
                      NumberCase{5, -2, "", 0}, NumberCase{-5, -10, "", 0}),
    [](const ::testing::TestParamInfo<NumberCase>& c) {
        const auto signedText = [](int64_t v) { return (v < 0 ? "Minus" : "") + std::to_string(v < 0 ? -v : v); };
        return signedText(c.param.value) + "InRadix" + signedText(c.param.radix);
    });

TEST_F(SerialTest, PrintOfSignedByteSignExtends)
{
    EXPECT_EQ(consoleOf(*board_, "Serial::print(signed char, unsigned char)", {word(-1), 10}), "-1");
    EXPECT_EQ(consoleOf(*board_, "Serial::print(signed char, unsigned char)", {word(-1), 16}), "ffffffff");
    EXPECT_EQ(consoleOf(*board_, "Serial::print(signed char, unsigned char)", {word(-128), 10}), "-128");
}

TEST_F(SerialTest, PrintOfUnsignedByteHasNoLeadingZeros)
{
    EXPECT_EQ(consoleOf(*board_, "Serial::print(unsigned char, unsigned char)", {0xD0, 16}), "d0");
    EXPECT_EQ(consoleOf(*board_, "Serial::print(unsigned char, unsigned char)", {0x05, 16}), "5");
    EXPECT_EQ(consoleOf(*board_, "Serial::print(unsigned char, unsigned char)", {255, 16}), "ff");
    EXPECT_EQ(consoleOf(*board_, "Serial::print(unsigned char, unsigned char)", {255, 10}), "255");
}

TEST_F(SerialTest, PrintlnOfWordInRadix2IsThirtyFourBytes)
{
    EXPECT_EQ(consoleOf(*board_, "Serial::println(unsigned long, unsigned char)", {5, 2}), zeros(29) + "101\n\r");
    EXPECT_EQ(consoleOf(*board_, "Serial::println(unsigned long, unsigned char)", {0xBE0F, 2}),
              zeros(16) + "1011111000001111\n\r");
    EXPECT_EQ(consoleOf(*board_, "Serial::println(unsigned long, unsigned char)", {0xFFFFFFFF, 10}),
              "-1\n\r");  // the 32 bits handed on as a signed value
}

TEST_F(SerialTest, EndlSendsLineFeedThenCarriageReturn)
{
    EXPECT_EQ(consoleOf(*board_, "Serial::endl", {0}), "");
    EXPECT_EQ(consoleOf(*board_, "Serial::endl", {1}), "\n\r");
    EXPECT_EQ(consoleOf(*board_, "Serial::endl", {5}), "\n\r\n\r\n\r\n\r\n\r");
}

TEST_F(SerialTest, PrintSendsTheTextAndCountsItModulo256)
{
    struct Case {
        size_t length;
        uint32_t count;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{255, 255}, Case{256, 0}, Case{300, 44}}) {
        std::string text;
        for (size_t i = 0; i < c.length; i++) {
            text.push_back(static_cast<char>('a' + i % 26));
        }
        uint32_t count = 0;
        EXPECT_EQ(consoleOf(*board_, "Serial::print(char const*)", {placeString(*board_, text)}, &count), text)
            << c.length << " characters";
        EXPECT_EQ(count, c.count) << c.length << " characters";
    }
}

TEST_F(SerialTest, PrintlnAddsOneLineEndAndKeepsControlCharacters)
{
    EXPECT_EQ(consoleOf(*board_, "Serial::println(char const*)", {placeString(*board_, "")}), "\n\r");
    EXPECT_EQ(consoleOf(*board_, "Serial::println(char const*)", {placeString(*board_, "starting Velquarin...\n\r")}),
              "starting Velquarin...\n\r\n\r");
}

struct NameValueCase {
    std::string name;
    size_t tabs;
};

void PrintTo(const NameValueCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

class SerialNameValueTest : public SerialTest, public ::testing::WithParamInterface<NameValueCase> {};

// The value stands at column 24 for names of 1 to 23 characters.
TEST_P(SerialNameValueTest, PrintlnValAlignsTheValueWithTabs)
{
    const NameValueCase& c = GetParam();
    const std::string sent = consoleOf(*board_, "Serial::printlnVal", {placeString(*board_, c.name), 99, 10});
    EXPECT_EQ(sent, c.name + ":" + std::string(c.tabs, '\t') + "99\n\r");
    size_t column = c.name.size() + 1;  // after the ":", on a terminal with a tab stop every 8 columns
    for (size_t t = 0; t < c.tabs; t++) {
        column = (column / 8 + 1) * 8;
    }
    if (!c.name.empty() && c.name.size() <= 23) {
        EXPECT_EQ(column, 24u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    TabStops, SerialNameValueTest,
    ::testing::Values(NameValueCase{"", 0}, NameValueCase{"b", 3}, NameValueCase{"123456", 3},
                      NameValueCase{"regAddr", 2}, NameValueCase{"whileCount", 2}, NameValueCase{"deviceAddress", 2},
                      NameValueCase{"rxRemainCount", 2}, NameValueCase{"abcdefghijklmn", 2},
                      NameValueCase{"abcdefghijklmno", 1}, NameValueCase{"i2cDirectionWrite", 1},
                      NameValueCase{"i2c1_EV_ISR_Count", 1}, NameValueCase{std::string(22, 'x'), 1},
                      NameValueCase{std::string(23, 'x'), 0}, NameValueCase{std::string(24, 'x'), 0},
                      NameValueCase{std::string(30, 'x'), 0}, NameValueCase{std::string(40, 'x'), 0}),
    [](const ::testing::TestParamInfo<NameValueCase>& c) { return velquarin_test::testName(c.param.name); });

TEST_F(SerialTest, PrintlnValInRadix2PadsTo32Digits)
{
    EXPECT_EQ(consoleOf(*board_, "Serial::printlnVal", {placeString(*board_, "1"), 5, 2}),
              "1:\t\t\t" + zeros(29) + "101\n\r");
    // An invalid radix leaves the value out, nothing else.
    EXPECT_EQ(consoleOf(*board_, "Serial::printlnVal", {placeString(*board_, "b"), 5, 1}), "b:\t\t\t\n\r");
}

// An access outside every block the chip has is a bus fault: HardFault,
// whose vector leads to the catch-all handler, where the core stays.
TEST_F(SerialTest, TextFromUnmappedMemoryEndsInTheFaultHandler)
{
    const sim::StatusOr<uint32_t> result =
        board_->call("Serial::print(char const*)", {0x30000000}, sim::fromMilliseconds(10));
    EXPECT_FALSE(result.isOk());
    const std::string& error = result.message();
    EXPECT_NE(error.find("stuck in Default_Handler"), std::string::npos) << error;
    EXPECT_NE(error.find("HardFault"), std::string::npos) << error;
    EXPECT_NE(error.find("bus fault reading 0x30000000 at Serial::print(char const*)"), std::string::npos) << error;
    EXPECT_TRUE(board_->nvic().active(sim::Nvic::HardFault));
    EXPECT_EQ(board_->scb().peek(0x38), 0x30000000u);  // BFAR
}

}  // namespace
