/* The RTC on the LSE with the backup registers, as a clock-keeping firmware
 * uses them: the first boot (BKP_DR1 blank) opens the backup domain (DBP),
 * starts the LSE and waits for it, selects it for the RTC, sets a 1 s
 * prescaler, the counter to 0 and an alarm at 3 in configuration mode, marks
 * BKP_DR1 and keeps a value in BKP_DR2. It counts the second interrupts, a dot
 * each, until the alarm's (EXTI line 17), then resets itself. The second boot finds the
 * mark, waits for RSF and reads a counter that counted on through the reset,
 * the LSE still running, and the value it kept. */
#include "image.h"

#define RCC_BDCR REG32(0x40021020)
#define RCC_CSR REG32(0x40021024)
#define RCC_BDCR_LSEON (1u << 0)
#define RCC_BDCR_LSERDY (1u << 1)
#define RCC_BDCR_RTCSEL_LSE (1u << 8)
#define RCC_BDCR_RTCEN (1u << 15)
#define RCC_APB1ENR_BKPEN (1u << 27)
#define RCC_APB1ENR_PWREN (1u << 28)
#define PWR_CR REG32(0x40007000)
#define PWR_CR_DBP (1u << 8)
#define BKP_DR1 REG32(0x40006C04)
#define BKP_DR2 REG32(0x40006C08)
#define RTC_CRH REG32(0x40002800)
#define RTC_CRL REG32(0x40002804)
#define RTC_PRLH REG32(0x40002808)
#define RTC_PRLL REG32(0x4000280C)
#define RTC_CNTH REG32(0x40002818)
#define RTC_CNTL REG32(0x4000281C)
#define RTC_ALRH REG32(0x40002820)
#define RTC_ALRL REG32(0x40002824)
#define RTC_CRL_SECF (1u << 0)
#define RTC_CRL_ALRF (1u << 1)
#define RTC_CRL_RSF (1u << 3)
#define RTC_CRL_CNF (1u << 4)
#define RTC_CRL_RTOFF (1u << 5)
#define RTC_CRH_SECIE (1u << 0)
#define EXTI_IMR REG32(0x40010400)
#define EXTI_RTSR REG32(0x40010408)
#define EXTI_PR REG32(0x40010414)
#define NVIC_ISER1 REG32(0xE000E104)

#define IRQ_RTC 3
#define IRQ_RTCALARM 41
#define EXTI_LINE_RTCALARM (1u << 17)
#define MARK 0xA5A5u

static volatile uint32_t seconds, alarm_at;

void RTC_IRQHandler(void)
{
    RTC_CRL &= ~RTC_CRL_SECF;
    seconds++;
}

void RTCAlarm_IRQHandler(void)
{
    EXTI_PR = EXTI_LINE_RTCALARM;
    RTC_CRL &= ~RTC_CRL_ALRF;
    alarm_at = seconds;
}

static void wait_rtoff(void)
{
    while ((RTC_CRL & RTC_CRL_RTOFF) == 0) {
    }
}

static uint32_t counter(void) { return RTC_CNTH << 16 | (RTC_CNTL & 0xFFFFu); }

int main(void)
{
    console_init();
    RCC_APB1ENR |= RCC_APB1ENR_PWREN | RCC_APB1ENR_BKPEN;
    PWR_CR |= PWR_CR_DBP;
    if ((BKP_DR1 & 0xFFFFu) == MARK) {
        RTC_CRL &= ~RTC_CRL_RSF;
        while ((RTC_CRL & RTC_CRL_RSF) == 0) {
        }
        print("rtc: after reset, flags ");
        print_hex(RCC_CSR & 0xFC000000u);
        print(", lse ");
        print_number((RCC_BDCR & RCC_BDCR_LSERDY) != 0);
        print(", counter ");
        print_number(counter());
        print(", backup ");
        print_hex(BKP_DR2);
        print("\n");
        return 0;
    }

    RCC_BDCR |= RCC_BDCR_LSEON;
    while ((RCC_BDCR & RCC_BDCR_LSERDY) == 0) {
    }
    RCC_BDCR |= RCC_BDCR_RTCSEL_LSE | RCC_BDCR_RTCEN;
    print("rtc: first boot, lse ready\n");
    wait_rtoff();
    RTC_CRL |= RTC_CRL_CNF;
    RTC_PRLH = 0;
    RTC_PRLL = 32768 - 1;
    RTC_CNTH = 0;
    RTC_CNTL = 0;
    RTC_ALRH = 0;
    RTC_ALRL = 3;
    RTC_CRL &= ~RTC_CRL_CNF;
    wait_rtoff();
    BKP_DR1 = MARK;
    BKP_DR2 = 42;

    EXTI_RTSR |= EXTI_LINE_RTCALARM;
    EXTI_IMR |= EXTI_LINE_RTCALARM;
    RTC_CRL &= ~(RTC_CRL_SECF | RTC_CRL_ALRF);
    RTC_CRH = RTC_CRH_SECIE; /* ALRIE would raise the RTC interrupt too: the alarm comes by EXTI */
    NVIC_ISER0 = 1u << IRQ_RTC;
    NVIC_ISER1 = 1u << (IRQ_RTCALARM - 32);
    uint32_t shown = 0;
    while (alarm_at == 0) {
        __asm volatile("wfi");
        if (seconds != shown) {
            shown = seconds;
            print(".");
        }
    }
    RTC_CRH = 0;
    print("\n");
    print("rtc: ");
    print_number(seconds);
    print(" seconds, alarm at ");
    print_number(alarm_at);
    print(", backup ");
    print_hex(BKP_DR2);
    print("\n");
    while ((REG32(0x40013800) & (1u << 6)) == 0) { /* TC: the line has gone */
    }
    __asm volatile("dsb");
    SCB_AIRCR = 0x05FA0000u | (1u << 2);
    __asm volatile("dsb");
    for (;;) {
    }
}
