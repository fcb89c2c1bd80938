// The faulty device around a working MPU-6050, driven at byte level as the
// device port drives it: a read of 0x6B is address (write), register byte,
// address (read), data byte; a refused byte ends the transaction, as the
// master then sends STOP. Each fault changes exactly its own answer.
#include "sim/devices/faulty_device.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/devices/mpu6050.h"

namespace {

// What the master sees in one register read, in bus order. Steps not reached after a refusal stay
// false, and data stays 0.
struct Answers {
    uint8_t address;
    bool addressWrite;
    bool registerByte;
    bool addressRead;
    uint8_t data;

    bool operator==(const Answers& o) const
    {
        return address == o.address && addressWrite == o.addressWrite && registerByte == o.registerByte &&
               addressRead == o.addressRead && data == o.data;
    }
};

std::ostream& operator<<(std::ostream& out, const Answers& a)
{
    // The casts make the bytes print as numbers, since a uint8_t streams as a character. The
    // acknowledges appear as three digits: "address 104 acks 111 data 64" is a read without
    // faults.
    return out << "address " << int(a.address) << " acks " << a.addressWrite << a.registerByte << a.addressRead
               << " data " << int(a.data);
}

struct FaultCase {
    const char* name;
    sim::FaultyDevice::Faults faults;
    Answers expected;
};

// The index counts acknowledges from 0 within the transaction: 0 is the address for writing, 1 the
// register byte, 2 the address for reading.
sim::FaultyDevice::Faults nackAt(unsigned index)
{
    sim::FaultyDevice::Faults f;
    f.nackAcknowledge = index;
    return f;
}

// Without an address the device keeps the one of the sensor it wraps.
sim::FaultyDevice::Faults sends(uint8_t data, std::optional<uint8_t> address = std::nullopt)
{
    sim::FaultyDevice::Faults f;
    f.data = data;
    f.address = address;
    return f;
}

// 0x68 and 0x40 are the wrapped sensor's own address and its power-up value of register 0x6B.
// Where a fault leaves an answer alone, the sensor's shows through. The braced rows fill Faults by
// position, so they depend on the order of its fields.
const FaultCase kFaultCases[] = {
    {"NoFault", {}, {0x68, true, true, true, 0x40}},
    {"NackAddress", {true, false, 0, {}, {}, {}}, {0x68, false, false, false, 0}},
    {"NackRegister", {false, true, 0, {}, {}, {}}, {0x68, true, false, false, 0}},
    {"NackFirstAcknowledge", nackAt(0), {0x68, false, false, false, 0}},
    {"NackSecondAcknowledge", nackAt(1), {0x68, true, false, false, 0}},
    {"NackThirdAcknowledge", nackAt(2), {0x68, true, true, false, 0}},
    {"OwnData", sends(0xA5), {0x68, true, true, true, 0xA5}},
    {"OtherAddress", sends(0x12, 0x50), {0x50, true, true, true, 0x12}},
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class FaultyDeviceTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyDeviceTest, AnswersARegisterReadAsItsFaultsSay)
{
    sim::FaultyDevice device(std::make_unique<sim::Mpu6050>(), GetParam().faults);
    Answers got{};
    got.address = device.address();
    // Each step runs only if the one before was acknowledged: && and ?: skip the call, as a master
    // would give up after a refusal.
    got.addressWrite = device.start(false);
    got.registerByte = got.addressWrite && device.write(sim::Mpu6050::kPwrMgmt1);
    // No stop() comes before it, so this is a repeated START.
    got.addressRead = got.registerByte && device.start(true);
    got.data = got.addressRead ? device.read() : 0;
    // Sent in each case, also after a refused byte.
    device.stop();
    EXPECT_EQ(got, GetParam().expected);
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, FaultyDeviceTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

}  // namespace
