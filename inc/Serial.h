// Blocking, transmit-only console on USART1 (TX on PA9). Every line ends with
// LF then CR; numbers print in radix 2..36 with lowercase digits, radix 2
// always 32 digits wide; name/value lines put the value at column 24.
#ifndef SERIAL_H
#define SERIAL_H

#include <stdint.h>

class Serial {
public:
    static void begin(uint32_t _baud);
    static void sendChar(uint8_t c);

    static uint32_t print(const char* c);
    static void println(const char* c);

    static uint32_t printVal(int32_t _val, int8_t radix);
    static void print(int8_t val, uint8_t radix);
    static void print(uint8_t val, uint8_t radix);
    static void println(uint32_t val, uint8_t radix);

    static void printlnVal(const char* name, int32_t _val, int8_t radix);
    static void addtabs(uint32_t n);
    static void endl(uint8_t n);

    static uint32_t findEnd(char* ptr);
    static void addNULL();

private:
    static void addValToString(int32_t _val, int8_t radix);
    static uint32_t sendBuffer();

    static char sendBuf[50]; // text of the latest number conversion
};

extern Serial serial;

#endif
