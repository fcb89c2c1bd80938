/* I2C2 on PB10 (SCL) and PB11 (SDA), as firmware probing a bus for a device
 * does it (RM0008 §26.3.3): 100 kHz standard mode from PCLK1 = 8 MHz
 * (FREQ = 8, CCR = 8 MHz / (2 x 100 kHz) = 40, TRISE = 8 + 1). The board's
 * second bus has nothing on it, so the address 0x68 is not acknowledged:
 * once by polling SB and AF, once by the event interrupt (SB) and the error
 * interrupt (AF), each probe ended by a STOP that frees the bus. */
#include "image.h"

#define GPIOB_CRH REG32(0x40010C04)
#define NVIC_ISER1 REG32(0xE000E104)
#define IRQ_I2C2_EV 33
#define IRQ_I2C2_ER 34

#define I2C2_CR1 REG32(0x40005800)
#define I2C2_CR2 REG32(0x40005804)
#define I2C2_DR REG32(0x40005810)
#define I2C2_SR1 REG32(0x40005814)
#define I2C2_SR2 REG32(0x40005818)
#define I2C2_CCR REG32(0x4000581C)
#define I2C2_TRISE REG32(0x40005820)

#define CR1_PE (1u << 0)
#define CR1_START (1u << 8)
#define CR1_STOP (1u << 9)
#define CR2_ITERREN (1u << 8)
#define CR2_ITEVTEN (1u << 9)
#define SR1_SB (1u << 0)
#define SR1_ADDR (1u << 1)
#define SR1_AF (1u << 10)
#define SR2_BUSY (1u << 1)
#define ADDRESS_WRITE (0x68u << 1)

static volatile uint32_t eventInterrupts;
static volatile uint32_t errorInterrupts;
static volatile uint32_t probed;

void I2C2_EV_IRQHandler(void)
{
    eventInterrupts++;
    if ((I2C2_SR1 & SR1_SB) != 0) {
        I2C2_DR = ADDRESS_WRITE;
    }
}

void I2C2_ER_IRQHandler(void)
{
    errorInterrupts++;
    if ((I2C2_SR1 & SR1_AF) != 0) {
        I2C2_SR1 = ~SR1_AF;
        I2C2_CR1 |= CR1_STOP;
        probed = 1;
    }
}

static void wait_bus_free(void)
{
    while ((I2C2_SR2 & SR2_BUSY) != 0) {
    }
}

int main(void)
{
    console_init();
    RCC_APB2ENR |= 1u << 3;  /* IOPBEN */
    RCC_APB1ENR |= 1u << 22; /* I2C2EN */
    GPIOB_CRH = (GPIOB_CRH & ~0xFF00u) | 0xFF00u; /* PB10, PB11: AF open-drain, 50 MHz */
    I2C2_CR2 = 8;
    I2C2_CCR = 40;
    I2C2_TRISE = 9;
    I2C2_CR1 = CR1_PE;

    /* By polling. */
    I2C2_CR1 |= CR1_START;
    while ((I2C2_SR1 & SR1_SB) == 0) {
    }
    I2C2_DR = ADDRESS_WRITE;
    uint32_t sr1;
    while (((sr1 = I2C2_SR1) & (SR1_ADDR | SR1_AF)) == 0) {
    }
    I2C2_CR1 |= CR1_STOP;
    I2C2_SR1 = ~SR1_AF;
    wait_bus_free();
    print("i2c2 polled: ");
    print((sr1 & SR1_AF) != 0 ? "address 0x68 not acknowledged" : "address 0x68 acknowledged");
    print("\n");

    /* By interrupts. */
    NVIC_ISER1 = (1u << (IRQ_I2C2_EV - 32)) | (1u << (IRQ_I2C2_ER - 32));
    I2C2_CR2 |= CR2_ITEVTEN | CR2_ITERREN;
    I2C2_CR1 |= CR1_START;
    while (!probed) {
        __asm volatile("wfi");
    }
    wait_bus_free();
    print("i2c2 interrupts: ");
    print_number(eventInterrupts);
    print(" event, ");
    print_number(errorInterrupts);
    print(" error, sr1 ");
    print_hex(I2C2_SR1);
    print(" sr2 ");
    print_hex(I2C2_SR2);
    print("\n");
    return 0;
}
