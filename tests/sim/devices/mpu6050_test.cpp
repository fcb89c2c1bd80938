// The MPU-6050 model at byte level, as the bus's device port drives it:
// its address, its power-up register values, and the register pointer that
// the first written byte sets and every further byte advances.
#include <gtest/gtest.h>

#include <vector>

#include "sim/devices/mpu6050.h"

namespace {

using sim::Mpu6050;

constexpr uint8_t kPwrMgmt1 = 0x6B;
constexpr uint8_t kWhoAmI = 0x75;

// A write transaction: pointer, then data; true if every byte was acknowledged.
bool writeTransaction(Mpu6050& mpu, const std::vector<uint8_t>& bytes)
{
    // false asks for the write direction, true for reading.
    bool acked = mpu.start(false);
    for (uint8_t byte : bytes) {
        // The write stands on the left of && so that it is made even after a refusal; the other
        // way round, the remaining bytes would be skipped.
        acked = mpu.write(byte) && acked;
    }
    mpu.stop();
    return acked;
}

// Sets no pointer, so it reads on from wherever the last transaction left it.
std::vector<uint8_t> readTransaction(Mpu6050& mpu, size_t n)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(mpu.start(true));
    for (size_t i = 0; i < n; i++) {
        bytes.push_back(mpu.read());
    }
    mpu.stop();
    return bytes;
}

// The usual register read: pointer write, then a read (after a repeated START).
std::vector<uint8_t> readRegisters(Mpu6050& mpu, uint8_t first, size_t n)
{
    EXPECT_TRUE(mpu.start(false));
    EXPECT_TRUE(mpu.write(first));
    return readTransaction(mpu, n);
}

TEST(Mpu6050Address, Ad0SelectsBetween0x68And0x69ButWhoAmIStays0x68)
{
    for (bool ad0 : {false, true}) {
        Mpu6050 mpu(ad0);
        EXPECT_EQ(mpu.address(), ad0 ? 0x69 : 0x68);
        EXPECT_EQ(readRegisters(mpu, kWhoAmI, 1), std::vector<uint8_t>{0x68});
    }
}

TEST(Mpu6050Registers, PowerUpValuesAreZeroExceptPwrMgmt1AndWhoAmI)
{
    Mpu6050 mpu;
    // 0x76 bytes cover registers 0x00 to 0x75. The pointer advances by one per byte, so the index
    // in the vector is the register number.
    const std::vector<uint8_t> all = readRegisters(mpu, 0x00, 0x76);
    for (unsigned reg = 0; reg < all.size(); reg++) {
        const uint8_t expected = reg == kPwrMgmt1 ? 0x40 : reg == kWhoAmI ? 0x68 : 0x00;
        EXPECT_EQ(all[reg], expected) << "register 0x" << std::hex << reg;
    }
}

TEST(Mpu6050Pointer, BurstReadAdvancesThePointerAfterEveryByte)
{
    Mpu6050 mpu;
    // Set directly in the model, because these registers ignore writes that come over the bus.
    mpu.setRegister(0x3B, 0x12);
    mpu.setRegister(0x3C, 0x34);
    mpu.setRegister(0x3D, 0x56);
    EXPECT_EQ(readRegisters(mpu, 0x3B, 3), (std::vector<uint8_t>{0x12, 0x34, 0x56}));
    // Three bytes from 0x3B leave the pointer at 0x3E, where the next read goes on.
    EXPECT_EQ(mpu.pointer(), 0x3E);
    EXPECT_EQ(readTransaction(mpu, 1), std::vector<uint8_t>{0x00}) << "a read without a pointer goes on from it";
    // The burst runs over registers 0x74, 0x75 and 0x76; the last, past WHO_AM_I, reads as 0.
    EXPECT_EQ(readRegisters(mpu, 0x74, 3), (std::vector<uint8_t>{0x00, 0x68, 0x00})) << "nothing past WHO_AM_I";
}

TEST(Mpu6050Pointer, BurstWriteStoresAtThePointerAndAdvancesIt)
{
    Mpu6050 mpu;
    // 0x19 is the pointer, and the three bytes after it go to registers 0x19, 0x1A and 0x1B.
    EXPECT_TRUE(writeTransaction(mpu, {0x19, 0x07, 0x06, 0x18}));
    EXPECT_EQ(readRegisters(mpu, 0x19, 3), (std::vector<uint8_t>{0x07, 0x06, 0x18}));
    EXPECT_TRUE(writeTransaction(mpu, {0x6B}));
    EXPECT_EQ(mpu.pointer(), 0x6B) << "a lone byte only moves the pointer";
    EXPECT_EQ(mpu.registerValue(kPwrMgmt1), 0x40);
}

TEST(Mpu6050Registers, ReadOnlyRegistersIgnoreWritesButAcknowledgeThem)
{
    Mpu6050 mpu;
    EXPECT_TRUE(writeTransaction(mpu, {0x3B, 0xAA, 0xBB}));  // ACCEL_XOUT_H/L
    EXPECT_TRUE(writeTransaction(mpu, {kWhoAmI, 0x00}));
    // Every byte was acknowledged, yet the old values are still there: the master can't tell from
    // the bus that a write was ignored.
    EXPECT_EQ(readRegisters(mpu, 0x3B, 2), (std::vector<uint8_t>{0x00, 0x00}));
    EXPECT_EQ(readRegisters(mpu, kWhoAmI, 1), std::vector<uint8_t>{0x68});
}

TEST(Mpu6050Registers, DeviceResetRestoresThePowerUpValues)
{
    Mpu6050 mpu;
    // Both registers are first moved off their power-up values, or the reset would have nothing
    // visible to restore.
    EXPECT_TRUE(writeTransaction(mpu, {0x19, 0x07}));
    EXPECT_TRUE(writeTransaction(mpu, {kPwrMgmt1, 0x01}));
    EXPECT_EQ(mpu.registerValue(kPwrMgmt1), 0x01);
    // Bit 7 is not stored: PWR_MGMT_1 reads 0x40 right after the write, and register 0x19 is back
    // at 0 as well, so the reset reaches beyond the register written.
    EXPECT_TRUE(writeTransaction(mpu, {kPwrMgmt1, 0x80}));
    EXPECT_EQ(mpu.registerValue(kPwrMgmt1), 0x40) << "DEVICE_RESET clears itself";
    EXPECT_EQ(mpu.registerValue(0x19), 0x00);
}

}  // namespace
