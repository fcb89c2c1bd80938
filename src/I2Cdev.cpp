#include "I2Cdev.h"
#include "Serial.h"
#include "i2c.h"
#include "stm32f10x.h"

uint16_t I2Cdev::readTimeout = I2CDEV_DEFAULT_READ_TIMEOUT;
bool I2Cdev::i2cModulisReady;

// Brings up I2C1 as master on PB6 (SCL) / PB7 (SDA) once per power-up, and
// the millisecond tick the reads time themselves with. The narration is one
// unterminated console line; its texts stand where the steps were taken.
void I2Cdev::init(uint32_t speed, bool interrupt)
{
    Serial::print("I2C1::init()...");
    if (i2cModulisReady) {
        return;
    }
    Serial::print(" !i2cModulisReady");
    i2cModulisReady = true;
    I2C_Module = I2C1;

    Serial::print(", enable tim2");
    tim2initNORMAL(8, 7999);
    tim2enableInterrupt();

    Serial::print(", I2C1 DeInit");
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOB | RCC_APB2Periph_AFIO, ENABLE);
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_I2C1, ENABLE);
    GPIO_InitTypeDef GPIO_InitStructure;
    GPIO_InitStructure.GPIO_Pin = GPIO_Pin_6 | GPIO_Pin_7;
    GPIO_InitStructure.GPIO_Speed = GPIO_Speed_50MHz;
    GPIO_InitStructure.GPIO_Mode = GPIO_Mode_AF_OD;
    GPIO_Init(GPIOB, &GPIO_InitStructure);
    I2C_DeInit(I2C1);

    Serial::print(", enable GPIO AF");
    Serial::print(", I2C1 Init");
    I2C_InitTypeDef I2C_InitStructure;
    I2C_InitStructure.I2C_ClockSpeed = speed;
    I2C_InitStructure.I2C_Mode = I2C_Mode_I2C;
    I2C_InitStructure.I2C_DutyCycle = I2C_DutyCycle_16_9;
    I2C_InitStructure.I2C_OwnAddress1 = 0;
    I2C_InitStructure.I2C_Ack = I2C_Ack_Enable;
    I2C_InitStructure.I2C_AcknowledgedAddress = I2C_AcknowledgedAddress_7bit;
    I2C_Init(I2C1, &I2C_InitStructure);

    if (interrupt) {
        Serial::print(" enable I2C1-Interrupts");
        NVIC_InitTypeDef NVIC_InitStructure;
        NVIC_InitStructure.NVIC_IRQChannel = I2C1_EV_IRQn;
        NVIC_InitStructure.NVIC_IRQChannelPreemptionPriority = 0;
        NVIC_InitStructure.NVIC_IRQChannelSubPriority = 0;
        NVIC_InitStructure.NVIC_IRQChannelCmd = ENABLE;
        NVIC_Init(&NVIC_InitStructure);
        NVIC_InitStructure.NVIC_IRQChannel = I2C1_ER_IRQn;
        NVIC_InitStructure.NVIC_IRQChannelPreemptionPriority = 0;
        NVIC_InitStructure.NVIC_IRQChannelSubPriority = 0;
        NVIC_InitStructure.NVIC_IRQChannelCmd = ENABLE;
        NVIC_Init(&NVIC_InitStructure);
        I2C_ITConfig(I2C1, I2C_IT_EVT, ENABLE);
        I2C_ITConfig(I2C1, I2C_IT_BUF, ENABLE);
        I2C_ITConfig(I2C1, I2C_IT_ERR, ENABLE);
    }
    I2C_Cmd(I2C1, ENABLE);
}

int8_t I2Cdev::readByte(uint8_t devAddr, uint8_t regAddr, uint8_t* data, uint16_t timeout)
{
    return readBytes(devAddr, regAddr, 1, data, timeout);
}

// The transfer-block fields narrated before each START, read back from the block.
struct BlockField {
    const char* name;
    volatile uint8_t* value;
};
static const BlockField narratedBlockFields[] = {
    {"deviceAddress", &deviceAddress}, {"i2cDirectionWrite", &i2cDirectionWrite},
    {"i2cBusyFlag", &i2cBusyFlag},     {"regAddr", &regAddr},
    {"rxBufferIndex", &rxBufferIndex}, {"rxRemainCount", &rxRemainCount},
    {"txCount", &txCount},             {"txBufferIndex", &txBufferIndex},
};

static bool transferOwnedByHandlers()
{
    return i2cBusyFlag != 0;
}

static bool busBusy()
{
    return I2C_GetFlagStatus(I2C_Module, I2C_FLAG_BUSY) == SET;
}

// Waits while `condition` holds. The condition is tested before the clock,
// so a wait that need not wait passes whatever the budget; the budget counts
// from tStart as a 16-bit difference, which survives the wrap of millis().
static bool waitWhile(bool (*condition)(), uint16_t tStart, uint16_t Ftimeout, const char* timeoutMessage)
{
    while (condition()) {
        if ((uint16_t)(millis() - tStart) >= Ftimeout) {
            Serial::println(timeoutMessage);
            return false;
        }
    }
    return true;
}

// Reads `length` consecutive registers in transactions of at most
// BUFFER_LENGTH bytes, each carried out by the event handler, all within one
// time budget counted from tStart. Returns the bytes copied, or -1 on a
// time-out or a bus error.
static int8_t readWithinBudget(uint8_t devAddr, uint8_t myregAddr, uint8_t length, uint8_t* data, uint16_t tStart,
                               uint16_t Ftimeout)
{
    int8_t count = 0;
    if (!waitWhile(transferOwnedByHandlers, tStart, Ftimeout, "  !!!TO, readBytes, i2cBusyFlag1")) {
        return -1;
    }
    for (uint8_t k = 0; k < length;) {
        if (!waitWhile(transferOwnedByHandlers, tStart, Ftimeout, "  !!!TO, readBytes, i2cBusyFlag") ||
            !waitWhile(busBusy, tStart, Ftimeout, "  !!!TO, readBytes, Bus busy")) {
            return -1;
        }

        const uint8_t chunk = min(length - k, BUFFER_LENGTH);
        i2cErrorFlag = 0;
        deviceAddress = devAddr;
        i2cDirectionWrite = 1;
        i2cBusyFlag = 1;
        regAddr = (uint8_t)(myregAddr + k);
        rxBufferIndex = 0;
        rxRemainCount = chunk;
        txCount = 0;
        txBufferIndex = 0;
        // Back after a spent budget withdrew it (without ITEVTEN it raises nothing).
        I2C_ITConfig(I2C_Module, I2C_IT_BUF, ENABLE);

        Serial::endl(1);
        for (const BlockField& field : narratedBlockFields) {
            Serial::printlnVal(field.name, *field.value, 10);
        }

        I2C_AcknowledgeConfig(I2C_Module, ENABLE);
        I2C_GenerateSTART(I2C_Module, ENABLE);

        if (!waitWhile(transferOwnedByHandlers, tStart, Ftimeout, "  !!!TO, readBytes, i2cBusyFlag") ||
            !waitWhile(busBusy, tStart, Ftimeout, "  !!!TO, readBytes, Bus busy")) {
            return -1;
        }
        if (i2cErrorFlag != 0) {
            Serial::println("  !!!ERR, readBytes, bus error");
            return -1;
        }

        // The chunk ended without error: every one of its bytes arrived.
        for (int8_t subcount = 0; subcount < chunk; subcount++) {
            data[count] = rxBuffer[subcount];
            count++;
            Serial::print(data[count - 1], 16);
            if (count < length) {
                Serial::print(" ");
            }
        }
        k += chunk;
    }

    Serial::print(". Done (");
    Serial::print(count, 10);
    Serial::println(" read).");
    return count;
}

// While the register number shifts out, the event handler leaves TXE set and
// the event line stays high, so the handler runs back to back until the byte
// has gone. A slave that holds SCL low keeps the byte on the wire, the storm
// never ends, and the waits above, which watch the budget, never run again.
// The millisecond tick still does (TIM2 wins every tail-chain), so the read
// sets the tick's alarm to the end of its budget: once the budget is spent,
// the buffer interrupt is withdrawn, the foreground runs again and reports
// the time-out. The next transfer set-up gives the interrupt back.
void tim2AlarmHandler(void)
{
    I2C_ITConfig(I2C_Module, I2C_IT_BUF, DISABLE);
}

// Returns the bytes copied, or -1 on a time-out, a bus error or a length
// above I2CDEV_MAX_READ_LENGTH. The budget also sets the tick's alarm, which
// alone can end a read whose interrupts keep the foreground out.
int8_t I2Cdev::readBytes(uint8_t devAddr, uint8_t myregAddr, uint8_t length, uint8_t* data, uint16_t Ftimeout)
{
    Serial::print("I2Cdev (0x");
    Serial::print(devAddr, 16);
    Serial::print(") reading ");
    Serial::print(length, 10);
    Serial::print(" bytes from 0x");
    Serial::print(myregAddr, 16);
    Serial::print("...");
    if (length > I2CDEV_MAX_READ_LENGTH) {
        Serial::println("  !!!ERR, readBytes, length");
        return -1;
    }

    const uint16_t tStart = millis();
    tim2AlarmAt = (uint16_t)(tStart + Ftimeout);
    tim2AlarmArmed = 1;
    const int8_t count = readWithinBudget(devAddr, myregAddr, length, data, tStart, Ftimeout);
    tim2AlarmArmed = 0;
    return count;
}
