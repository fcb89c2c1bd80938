/* USART2 (TX on PA2) and USART3 (TX on PB10) beside the USART1 console, as
 * firmware with a second and third serial port sets them up: APB1 divided by
 * 2, so both run from PCLK1 = 4 MHz (RM0008 §27.3.4: 115200 baud needs
 * USARTDIV = 4000000 / (16 x 115200) = 2.17, BRR = 35 = 0x23). USART2 sends
 * its line by polling TXE, then waits for TC; USART3 sends its line from its
 * TXE interrupt and reports the end from its TC interrupt. The console then
 * says what each sent and the status each ended with. */
#include "image.h"

#define RCC_CFGR REG32(0x40021004)
#define GPIOA_CRL REG32(0x40010800)
#define GPIOB_CRH REG32(0x40010C04)
#define NVIC_ISER1 REG32(0xE000E104)

#define USART2_BASE 0x40004400
#define USART3_BASE 0x40004800
#define USART_SR(base) REG32((base) + 0x00)
#define USART_DR(base) REG32((base) + 0x04)
#define USART_BRR(base) REG32((base) + 0x08)
#define USART_CR1(base) REG32((base) + 0x0C)

#define SR_TC (1u << 6)
#define SR_TXE (1u << 7)
#define CR1_TE (1u << 3)
#define CR1_TCIE (1u << 6)
#define CR1_TXEIE (1u << 7)
#define CR1_UE (1u << 13)
#define IRQ_USART3 39

static const char usart2Line[] = "usart2 polled\n";
static const char usart3Line[] = "usart3 by interrupt\n";
static volatile uint32_t usart3Sent;
static volatile uint32_t usart3Interrupts;
static volatile uint32_t usart3Done;

void USART3_IRQHandler(void)
{
    usart3Interrupts++;
    const uint32_t sr = USART_SR(USART3_BASE);
    if ((USART_CR1(USART3_BASE) & CR1_TXEIE) != 0 && (sr & SR_TXE) != 0) {
        USART_DR(USART3_BASE) = (uint8_t)usart3Line[usart3Sent++];
        if (usart3Line[usart3Sent] == '\0') {
            USART_CR1(USART3_BASE) = (USART_CR1(USART3_BASE) & ~CR1_TXEIE) | CR1_TCIE;
        }
    } else if ((sr & SR_TC) != 0) {
        USART_CR1(USART3_BASE) &= ~CR1_TCIE;
        usart3Done = 1;
    }
}

int main(void)
{
    console_init();
    RCC_CFGR = (RCC_CFGR & ~(7u << 8)) | (4u << 8); /* PPRE1: HCLK / 2 */
    RCC_APB2ENR |= (1u << 3) | (1u << 2);           /* IOPBEN, IOPAEN */
    RCC_APB1ENR |= (1u << 18) | (1u << 17);         /* USART3EN, USART2EN */
    GPIOA_CRL = (GPIOA_CRL & ~(0xFu << 8)) | (0xBu << 8); /* PA2: AF push-pull, 50 MHz */
    GPIOB_CRH = (GPIOB_CRH & ~(0xFu << 8)) | (0xBu << 8); /* PB10: AF push-pull, 50 MHz */

    USART_BRR(USART2_BASE) = 0x23;
    USART_CR1(USART2_BASE) = CR1_UE | CR1_TE;
    for (const char *c = usart2Line; *c != '\0'; c++) {
        while ((USART_SR(USART2_BASE) & SR_TXE) == 0) {
        }
        USART_DR(USART2_BASE) = (uint8_t)*c;
    }
    while ((USART_SR(USART2_BASE) & SR_TC) == 0) {
    }

    USART_BRR(USART3_BASE) = 0x23;
    USART_CR1(USART3_BASE) = CR1_UE | CR1_TE | CR1_TXEIE;
    NVIC_ISER1 = 1u << (IRQ_USART3 - 32);
    while (!usart3Done) {
    }

    print("serial: usart2 sr ");
    print_hex(USART_SR(USART2_BASE));
    print(", usart3 ");
    print_number(usart3Sent);
    print(" bytes in ");
    print_number(usart3Interrupts);
    print(" interrupts, sr ");
    print_hex(USART_SR(USART3_BASE));
    print("\n");
    return 0;
}
