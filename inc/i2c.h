// Transfer block and interrupt trace shared by the foreground and the I2C1
// interrupt handlers. The foreground owns the block while i2cBusyFlag is 0;
// from the START it requests until a handler clears i2cBusyFlag, the handlers do.
#ifndef I2C_H
#define I2C_H

#include "stm32f10x.h"

#define BUFFER_LENGTH 32
#define I2C_TRACE_ENTRIES 25 // event-handler invocations recorded in the trace

#define I2C_DebugFlag_Bit0  (1UL << 0)  // write phase
#define I2C_DebugFlag_Bit1  (1UL << 1)  // write, SB: address sent for writing
#define I2C_DebugFlag_Bit2  (1UL << 2)  // write, ADDR cleared
#define I2C_DebugFlag_Bit3  (1UL << 3)  // write, ADDR: read phase next, repeated START requested
#define I2C_DebugFlag_Bit4  (1UL << 4)  // write, TXE
#define I2C_DebugFlag_Bit5  (1UL << 5)  // write, TXE: one txBuffer byte sent
#define I2C_DebugFlag_Bit6  (1UL << 6)  // write, TXE: last byte sent, STOP requested
#define I2C_DebugFlag_Bit7  (1UL << 7)  // write, TXE: nothing to send, read phase next
#define I2C_DebugFlag_Bit8  (1UL << 8)  // write, TXE: nothing to send or receive, transfer ended
#define I2C_DebugFlag_Bit9  (1UL << 9)  // read phase
#define I2C_DebugFlag_Bit10 (1UL << 10) // read, SB: address sent for reading
#define I2C_DebugFlag_Bit11 (1UL << 11) // read, ADDR cleared
#define I2C_DebugFlag_Bit12 (1UL << 12) // read, ADDR with one byte to come: NACK and STOP
#define I2C_DebugFlag_Bit13 (1UL << 13) // read, RXNE: byte stored
#define I2C_DebugFlag_Bit14 (1UL << 14) // read, RXNE with one byte left: NACK and STOP
#define I2C_DebugFlag_Bit15 (1UL << 15) // read, RXNE with none left: transfer ended
#define I2C_DebugFlag_Bit16 (1UL << 16)
#define I2C_DebugFlag_Bit17 (1UL << 17)
#define I2C_DebugFlag_Bit18 (1UL << 18)
#define I2C_DebugFlag_Bit19 (1UL << 19)
#define I2C_DebugFlag_Bit20 (1UL << 20)
#define I2C_DebugFlag_Bit21 (1UL << 21)
#define I2C_DebugFlag_Bit22 (1UL << 22)
#define I2C_DebugFlag_Bit23 (1UL << 23)
#define I2C_DebugFlag_Bit24 (1UL << 24)
#define I2C_DebugFlag_Bit25 (1UL << 25)
#define I2C_DebugFlag_Bit26 (1UL << 26)
#define I2C_DebugFlag_Bit27 (1UL << 27)
#define I2C_DebugFlag_Bit28 (1UL << 28)
#define I2C_DebugFlag_Bit29 (1UL << 29)
#define I2C_DebugFlag_Bit30 (1UL << 30)
#define I2C_DebugFlag_Bit31 (1UL << 31)

extern I2C_TypeDef* I2C_Module;
extern volatile uint8_t deviceAddress;     // 8-bit form, bit 0 replaced by the direction
extern volatile uint8_t regAddr;
extern volatile uint8_t i2cDirectionWrite; // non-zero: write phase, 0: read phase
extern volatile uint8_t i2cBusyFlag;       // 1 while the handlers own the transfer
extern volatile uint8_t rxBuffer[BUFFER_LENGTH];
extern volatile uint8_t rxBufferIndex;
extern volatile uint8_t rxRemainCount;
extern volatile uint8_t txBuffer[BUFFER_LENGTH];
extern volatile uint8_t txBufferIndex;
extern volatile uint8_t txCount;
extern volatile uint8_t i2cErrorFlag;      // set by the error handler, cleared when a transfer is set up

// Trace entry k: SR1 in word 2k, SR2 in word 2k+1; path-flag word in word k.
extern volatile uint32_t i2cDebug_EV_ISRanfang[2 * I2C_TRACE_ENTRIES];
extern volatile uint32_t i2cDebug_EV_ISRende[2 * I2C_TRACE_ENTRIES];
extern volatile uint32_t i2cDebug_EV_ISRanfang_DebugFlags[2 * I2C_TRACE_ENTRIES];
extern volatile uint32_t i2cDebug_EV_ISRende_DebugFlags[2 * I2C_TRACE_ENTRIES];
extern volatile uint32_t i2c1_EV_ISR_Count;

void i2c_handleEventInterrupt_ReadMethod1(void);
void i2c_handleErrorInterrupt(void);

#endif
