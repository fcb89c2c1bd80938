// I2C1 interrupt handlers: the register-read state machine and its trace.
//
// Register read of n bytes (RM0008 master transmitter, then master receiver,
// "Method 1": interrupts at top priority):
//   write phase  EV5  SB          send address + W                      bits 0, 1
//                EV6  ADDR        clear ADDR; request the repeated START,
//                                 then write the register number         bits 0, 2, 3
//   read phase   EV8  TXE         register number shifting out: nothing  bit 9
//                BTF (TRA)        register number done before the Sr:
//                                 request START again, clear BTF         bit 9
//                EV5  SB          send address + R                       bits 9, 10
//                EV6  ADDR        clear ADDR; n = 1: NACK and STOP (EV6_1) bits 9, 11, 12
//                EV7  RXNE        store the byte; after byte n-1: NACK
//                                 and STOP (EV7_1); after byte n: done   bits 9, 13, 14 / 15
// Register write of m bytes: SB, ADDR (register number), then one TXE per
// byte (bits 4, 5), STOP with the last (bit 6), and the TXE after it ends
// the transfer (bit 8).
#include "i2c.h"
#include "debug.h"

I2C_TypeDef* I2C_Module;
volatile uint8_t deviceAddress;
volatile uint8_t regAddr;
volatile uint8_t i2cDirectionWrite;
volatile uint8_t i2cBusyFlag;
volatile uint8_t rxBuffer[BUFFER_LENGTH];
volatile uint8_t rxBufferIndex;
volatile uint8_t rxRemainCount;
volatile uint8_t txBuffer[BUFFER_LENGTH];
volatile uint8_t txBufferIndex;
volatile uint8_t txCount;
volatile uint8_t i2cErrorFlag;

volatile uint32_t i2cDebug_EV_ISRanfang[2 * I2C_TRACE_ENTRIES];
volatile uint32_t i2cDebug_EV_ISRende[2 * I2C_TRACE_ENTRIES];
volatile uint32_t i2cDebug_EV_ISRanfang_DebugFlags[2 * I2C_TRACE_ENTRIES];
volatile uint32_t i2cDebug_EV_ISRende_DebugFlags[2 * I2C_TRACE_ENTRIES];
volatile uint32_t i2c1_EV_ISR_Count;

static inline void setPathFlag(uint32_t bit)
{
    debug32[3] |= bit;
}

// SR2 is read before SR1: after an SR1 read that saw ADDR, reading SR2
// clears ADDR, and the branches below still have to see it.
static inline void recordStatus(volatile uint32_t* status, volatile uint32_t* flags, uint32_t k)
{
    status[2 * k + 1] = I2C_Module->SR2;
    status[2 * k] = I2C_Module->SR1;
    flags[k] = debug32[3];
}

static inline bool flagSet(uint32_t flag)
{
    return I2C_GetFlagStatus(I2C_Module, flag) == SET;
}

static void writePhase(void)
{
    setPathFlag(I2C_DebugFlag_Bit0);
    if (flagSet(I2C_FLAG_SB)) {
        I2C_Send7bitAddress(I2C_Module, deviceAddress, I2C_Direction_Transmitter);
        setPathFlag(I2C_DebugFlag_Bit1);
    } else if (flagSet(I2C_FLAG_ADDR)) {
        I2C_ReadRegister(I2C_Module, I2C_Register_SR2);
        setPathFlag(I2C_DebugFlag_Bit2);
        if (rxRemainCount != 0) {
            i2cDirectionWrite = 0;
            // Requested before the register number is written, so the
            // repeated START follows that byte.
            I2C_GenerateSTART(I2C_Module, ENABLE);
            setPathFlag(I2C_DebugFlag_Bit3);
        }
        I2C_SendData(I2C_Module, regAddr);
    } else if (flagSet(I2C_FLAG_TXE)) {
        setPathFlag(I2C_DebugFlag_Bit4);
        if (txCount != 0) {
            setPathFlag(I2C_DebugFlag_Bit5);
            txCount--;
            I2C_SendData(I2C_Module, txBuffer[txBufferIndex]);
            txBufferIndex++;
            if (txCount == 0) {
                I2C_GenerateSTOP(I2C_Module, ENABLE);
                setPathFlag(I2C_DebugFlag_Bit6);
            }
        } else if (rxRemainCount != 0) {
            setPathFlag(I2C_DebugFlag_Bit7);
            i2cDirectionWrite = 0;
        } else {
            setPathFlag(I2C_DebugFlag_Bit8);
            i2cBusyFlag = 0;
        }
    }
}

static void readPhase(void)
{
    setPathFlag(I2C_DebugFlag_Bit9);
    if (flagSet(I2C_FLAG_SB)) {
        setPathFlag(I2C_DebugFlag_Bit10);
        I2C_Send7bitAddress(I2C_Module, deviceAddress, I2C_Direction_Receiver);
    } else if (flagSet(I2C_FLAG_ADDR)) {
        setPathFlag(I2C_DebugFlag_Bit11);
        I2C_ReadRegister(I2C_Module, I2C_Register_SR2);
        if (rxRemainCount == 1) {
            // EV6_1: the single byte is already being clocked in; NACK it and stop after it.
            setPathFlag(I2C_DebugFlag_Bit12);
            I2C_AcknowledgeConfig(I2C_Module, DISABLE);
            I2C_GenerateSTOP(I2C_Module, ENABLE);
        }
    } else if (flagSet(I2C_FLAG_BTF) && flagSet(I2C_FLAG_TRA)) {
        // The register number has left but the repeated START has not come
        // yet. As a receiver (TRA clear) BTF means a second byte arrived
        // behind an unread one; that case belongs to RXNE below, so no byte is
        // dropped and no START lands in the middle of a read.
        I2C_GenerateSTART(I2C_Module, ENABLE);
        I2C_ReadRegister(I2C_Module, I2C_Register_SR1);
        I2C_ReceiveData(I2C_Module);
    } else if (flagSet(I2C_FLAG_RXNE)) {
        setPathFlag(I2C_DebugFlag_Bit13);
        const uint8_t received = I2C_ReceiveData(I2C_Module);
        // A byte beyond the requested count with no free slot is dropped.
        if (rxBufferIndex < BUFFER_LENGTH) {
            rxBuffer[rxBufferIndex] = received;
            rxBufferIndex++;
        }
        rxRemainCount--;
        if (rxRemainCount == 1) {
            // EV7_1: NACK the last byte and stop after it.
            setPathFlag(I2C_DebugFlag_Bit14);
            I2C_AcknowledgeConfig(I2C_Module, DISABLE);
            I2C_GenerateSTOP(I2C_Module, ENABLE);
        } else if (rxRemainCount == 0) {
            setPathFlag(I2C_DebugFlag_Bit15);
            i2cBusyFlag = 0;
        }
    }
}

// One invocation takes at most one branch; a flag it leaves set brings it
// back at once (the event line is a level).
void i2c_handleEventInterrupt_ReadMethod1(void)
{
    const uint32_t k = i2c1_EV_ISR_Count;
    const bool traced = k < I2C_TRACE_ENTRIES;
    if (traced) {
        recordStatus(i2cDebug_EV_ISRanfang, i2cDebug_EV_ISRanfang_DebugFlags, k);
    }
    if (i2cDirectionWrite != 0) {
        writePhase();
    } else {
        readPhase();
    }
    if (traced) {
        recordStatus(i2cDebug_EV_ISRende, i2cDebug_EV_ISRende_DebugFlags, k);
    }
    i2c1_EV_ISR_Count = k + 1;
}

// Any bus error ends the transfer: LED on, the first error's status kept,
// error flags cleared, STOP, and the block handed back marked as failed.
void i2c_handleErrorInterrupt(void)
{
    static uint32_t i2c_ER_ISR_Count;

    ledAn();
    if (i2c_ER_ISR_Count++ == 0) {
        debug32[5] = I2C_Module->SR2;
        debug32[4] = I2C_Module->SR1;
    }
    I2C_ClearFlag(I2C_Module, I2C_FLAG_AF);
    I2C_ClearFlag(I2C_Module, I2C_FLAG_ARLO);
    I2C_ClearFlag(I2C_Module, I2C_FLAG_BERR);
    // A repeated START requested by the ADDR branch may still be pending: it
    // goes with the STOP, or the peripheral would begin a read nobody asked for.
    I2C_GenerateSTART(I2C_Module, DISABLE);
    I2C_GenerateSTOP(I2C_Module, ENABLE);
    i2cErrorFlag = 1;
    i2cBusyFlag = 0;
}
