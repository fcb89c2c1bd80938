#include "Serial.h"
#include "stm32f10x.h"

Serial serial;
char Serial::sendBuf[50];

void Serial::begin(uint32_t _baud)
{
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1 | RCC_APB2Periph_GPIOA | RCC_APB2Periph_AFIO, ENABLE);

    GPIO_InitTypeDef GPIO_InitStructure;
    GPIO_InitStructure.GPIO_Pin = GPIO_Pin_9;
    GPIO_InitStructure.GPIO_Speed = GPIO_Speed_50MHz;
    GPIO_InitStructure.GPIO_Mode = GPIO_Mode_AF_PP;
    GPIO_Init(GPIOA, &GPIO_InitStructure);
    GPIO_InitStructure.GPIO_Pin = GPIO_Pin_10;
    GPIO_InitStructure.GPIO_Speed = GPIO_Speed_50MHz;
    GPIO_InitStructure.GPIO_Mode = GPIO_Mode_IN_FLOATING;
    GPIO_Init(GPIOA, &GPIO_InitStructure);

    USART_Cmd(USART1, ENABLE);
    USART_InitTypeDef USART_InitStructure;
    USART_InitStructure.USART_BaudRate = _baud;
    USART_InitStructure.USART_WordLength = USART_WordLength_8b;
    USART_InitStructure.USART_StopBits = USART_StopBits_1;
    USART_InitStructure.USART_Parity = USART_Parity_No;
    USART_InitStructure.USART_Mode = USART_Mode_Rx | USART_Mode_Tx;
    USART_InitStructure.USART_HardwareFlowControl = USART_HardwareFlowControl_None;
    USART_Init(USART1, &USART_InitStructure);
}

void Serial::sendChar(uint8_t c)
{
    while (USART_GetFlagStatus(USART1, USART_FLAG_TXE) == RESET) {
    }
    USART_SendData(USART1, c);
}

// The count is 8 bits wide: a text of 256 characters or more is sent whole
// and its count wraps modulo 256.
uint32_t Serial::print(const char* c)
{
    uint8_t count = 0;
    for (; *c != '\0'; c++) {
        sendChar(*c);
        count++;
    }
    return count;
}

void Serial::println(const char* c)
{
    for (uint32_t i = 0; c[i] != '\0'; i++) {
        sendChar(c[i]);
    }
    endl(1);
}

// Returns the length of the number text; radix-2 leading zeros do not count.
uint32_t Serial::printVal(int32_t _val, int8_t radix)
{
    addValToString(_val, radix);
    if (radix == 2) {
        addNULL();
    }
    return sendBuffer();
}

void Serial::print(int8_t val, uint8_t radix)
{
    printVal(val, (int8_t)radix);
}

void Serial::print(uint8_t val, uint8_t radix)
{
    printVal(val, (int8_t)radix);
}

void Serial::println(uint32_t val, uint8_t radix)
{
    printVal((int32_t)val, (int8_t)radix);
    endl(1);
}

void Serial::printlnVal(const char* name, int32_t _val, int8_t radix)
{
    uint32_t n = 0;
    for (; name[n] != '\0'; n++) {
        sendChar(name[n]);
    }
    sendChar(':');
    addtabs(n);
    printVal(_val, radix);
    endl(1);
}

// Brings the value of a name/value line to column 24 (third 8-column tab
// stop): the name takes columns 0..n-1 and ":" column n.
void Serial::addtabs(uint32_t n)
{
    if (n == 0) {
        return;
    }
    for (uint32_t stop = (n + 1) / 8; stop < 3; stop++) {
        sendChar('\t');
    }
}

void Serial::endl(uint8_t n)
{
    for (uint8_t i = 0; i < n; i++) {
        sendChar('\n');
        sendChar('\r');
    }
}

uint32_t Serial::findEnd(char* ptr)
{
    uint32_t n = 0;
    while (ptr[n] != '\0') {
        n++;
    }
    return n;
}

// Sends the "0" digits that pad a radix-2 number text to 32 characters.
void Serial::addNULL()
{
    for (uint32_t n = findEnd(sendBuf); n < 32; n++) {
        sendChar('0');
    }
}

// The number text, as the C library's itoa writes it: a radix outside 2..36
// gives the empty text; a "-" only for negative values in radix 10, every
// other value is its 32 bits read as unsigned; lowercase digits, most
// significant first, no prefix and no leading zeros.
void Serial::addValToString(int32_t _val, int8_t radix)
{
    char* out = sendBuf;
    if (radix >= 2 && radix <= 36) {
        uint32_t magnitude = (uint32_t)_val;
        if (radix == 10 && _val < 0) {
            *out++ = '-';
            magnitude = 0u - magnitude;
        }
        char reversed[32];
        uint32_t n = 0;
        do {
            const uint32_t digit = magnitude % (uint32_t)radix;
            reversed[n++] = (char)(digit < 10 ? '0' + digit : 'a' + digit - 10);
            magnitude /= (uint32_t)radix;
        } while (magnitude != 0);
        while (n != 0) {
            *out++ = reversed[--n];
        }
    }
    *out = '\0';
}

uint32_t Serial::sendBuffer()
{
    uint32_t n = 0;
    for (; sendBuf[n] != '\0'; n++) {
        sendChar(sendBuf[n]);
    }
    return n;
}
