/* I2C1 moved to PB8 (SCL) / PB9 (SDA) by AFIO_MAPR.I2C1_REMAP (RM0008
 * §9.3.9), reading the MPU-6050's WHO_AM_I (register 0x75) at 100 kHz by
 * polling, in the order RM0008 §26.3.3 gives for a one-byte read: address
 * and register written, a repeated START, the address for reading, ACK
 * cleared before ADDR is, STOP set, then the byte. */
#include "image.h"

#define AFIO_MAPR REG32(0x40010004)
#define GPIOB_CRH REG32(0x40010C04)
#define I2C1_CR1 REG32(0x40005400)
#define I2C1_CR2 REG32(0x40005404)
#define I2C1_DR REG32(0x40005410)
#define I2C1_SR1 REG32(0x40005414)
#define I2C1_SR2 REG32(0x40005418)
#define I2C1_CCR REG32(0x4000541C)
#define I2C1_TRISE REG32(0x40005420)

#define MAPR_I2C1_REMAP (1u << 1)
#define CR1_PE (1u << 0)
#define CR1_START (1u << 8)
#define CR1_STOP (1u << 9)
#define CR1_ACK (1u << 10)
#define SR1_SB (1u << 0)
#define SR1_ADDR (1u << 1)
#define SR1_BTF (1u << 2)
#define SR1_RXNE (1u << 6)
#define SR1_TXE (1u << 7)
#define SR1_AF (1u << 10)

#define MPU6050 0x68
#define WHO_AM_I 0x75

static int wait_flag(uint32_t flag)
{
    while ((I2C1_SR1 & flag) == 0) {
        if ((I2C1_SR1 & SR1_AF) != 0) {
            return 0;
        }
    }
    return 1;
}

static int read_register(uint8_t address, uint8_t reg, uint8_t *value)
{
    I2C1_CR1 |= CR1_START;
    wait_flag(SR1_SB);
    I2C1_DR = (uint32_t)(address << 1);
    if (!wait_flag(SR1_ADDR)) {
        return 0;
    }
    (void)I2C1_SR2;
    I2C1_DR = reg;
    if (!wait_flag(SR1_BTF)) {
        return 0;
    }
    I2C1_CR1 |= CR1_START;
    wait_flag(SR1_SB);
    I2C1_DR = (uint32_t)(address << 1) | 1u;
    if (!wait_flag(SR1_ADDR)) {
        return 0;
    }
    I2C1_CR1 &= ~CR1_ACK;
    (void)I2C1_SR2;
    I2C1_CR1 |= CR1_STOP;
    wait_flag(SR1_RXNE);
    *value = (uint8_t)I2C1_DR;
    return 1;
}

int main(void)
{
    console_init();
    RCC_APB2ENR |= (1u << 0) | (1u << 3); /* AFIOEN, IOPBEN */
    RCC_APB1ENR |= 1u << 21;              /* I2C1EN */
    AFIO_MAPR |= MAPR_I2C1_REMAP;
    GPIOB_CRH = (GPIOB_CRH & ~0xFFu) | 0xFFu; /* PB8, PB9: AF open-drain, 50 MHz */
    I2C1_CR2 = 8;     /* FREQ: PCLK1 = 8 MHz */
    I2C1_CCR = 40;    /* 100 kHz: 8 MHz / (2 x 40) */
    I2C1_TRISE = 9;   /* 1000 ns / 125 ns + 1 */
    I2C1_CR1 = CR1_PE | CR1_ACK;
    uint8_t who = 0;
    if (read_register(MPU6050, WHO_AM_I, &who)) {
        print("who am i on PB8/PB9: 0x");
        print_hex(who);
        print("\n");
    } else {
        I2C1_CR1 |= CR1_STOP;
        print("who am i on PB8/PB9: no answer\n");
    }
    return 0;
}
