// One-shot diagnostic run: bring up the board, read one register of the
// MPU-6050 through the interrupt-driven transfer, print the value and the
// interrupt trace it left behind, then park.
#include "I2Cdev.h"
#include "Serial.h"
#include "debug.h"
#include "i2c.h"
#include "myPCA9685.h"
#include "myTim2.h"

#define MPU6050_DEFAULT_ADDRESS (0x68 << 1)
#define MPU6050_RA_PWR_MGMT_1 0x6B
#define REPORTED_TRACE_ENTRIES 6

PCA9685 motor0(0);
PCA9685 motor1(1);

// Last digits of the bit numbers 31..0, printed above each radix-2 flag word.
static const char bitRuler[] = "10987654321098765432109876543210";

static void printTraceEntry(uint16_t i)
{
    Serial::endl(1);
    Serial::print("SRx und i2cDebug_DebugFlags bei ");
    Serial::printlnVal("i2c1_EV_ISR_Count", i, 10);
    Serial::println("SRx ISRAnfang");
    Serial::printlnVal("1", i2cDebug_EV_ISRanfang[2 * i], 10);
    Serial::printlnVal("2", i2cDebug_EV_ISRanfang[2 * i + 1], 10);
    Serial::println("SRx ISREnde");
    Serial::printlnVal("1", i2cDebug_EV_ISRende[2 * i], 10);
    Serial::printlnVal("2", i2cDebug_EV_ISRende[2 * i + 1], 10);
    i2cDebug_EV_ISRanfang[2 * i] = 0;
    i2cDebug_EV_ISRanfang[2 * i + 1] = 0;
    i2cDebug_EV_ISRende[2 * i] = 0;
    i2cDebug_EV_ISRende[2 * i + 1] = 0;
    Serial::println(bitRuler);
    Serial::println("i2cDebugISRanfang_DebugFlags ISRAnfang");
    Serial::println(i2cDebug_EV_ISRanfang_DebugFlags[i], 2);
    Serial::println("i2cDebugISRende_DebugFlags ISREnde");
    Serial::println(i2cDebug_EV_ISRende_DebugFlags[i], 2);
}

int main()
{
    ledInit();
    Serial::begin(256000);
    Serial::endl(5);
    Serial::println("starting Velquarin...\n\r");
    I2Cdev::init(5000, true);
    delay(2000);

    Serial::println("\n\r\n\rstarting...-------------\n\r");
    uint32_t whileCount = 0;
    for (uint16_t i = 0; i < REPORTED_TRACE_ENTRIES; i++) {
        i2cDebug_EV_ISRende[2 * i] = 0;
        i2cDebug_EV_ISRende[2 * i + 1] = 0;
    }
    Serial::printlnVal("i2c1_EV_ISR_Count", i2c1_EV_ISR_Count, 10);
    delay(1000);
    Serial::endl(2);

    whileCount++;
    Serial::printlnVal("whileCount", whileCount, 10);
    uint8_t b = 99; // stays visible when the read fails
    I2Cdev::readByte(MPU6050_DEFAULT_ADDRESS, MPU6050_RA_PWR_MGMT_1, &b, I2Cdev::readTimeout);
    delay(1000);

    Serial::printlnVal("b", b, 10);
    Serial::printlnVal("i2c1_EV_ISR_Count", i2c1_EV_ISR_Count, 10);
    for (uint16_t i = 0; i < REPORTED_TRACE_ENTRIES; i++) {
        printTraceEntry(i);
    }

    Serial::println("ISR_I2C_DebugFlags");
    Serial::println(bitRuler);
    Serial::println(debug32[3], 2);
    Serial::println("ISRERROR");
    Serial::printlnVal("1", debug32[4], 10);
    Serial::printlnVal("2", debug32[5], 10);

    i2c1_EV_ISR_Count = 0;
    for (uint32_t i = 0; i < 20; i++) {
        debug32[i] = 0;
    }
    b = 0;

    while (true) {
    }
}
