/* IT blocks (ARMv7-M A7.3.3, A7.7.38) of every mask with a condition on Z
 * (EQ, NE) and one on N and V (GE, LT), and a polling loop whose IT looks,
 * by its low byte, like a hint.
 *
 * it_case_<firstcond>_<mask>(flags) sets APSR's N, Z, C and V from bits
 * 31:28 of its argument, executes IT with that first condition and mask,
 * then four "adds r4, #(1 << i)". Inside the block the 16-bit ADD runs only
 * when its condition passes and sets no flags; after the block it runs
 * always and sets them. It returns r4 with the flags left in bits 31:28.
 * The IT instruction is given as its encoding, so that 0xBF02 (ITTT EQ),
 * 0xBF03 (ITTTE EQ) and 0xBF04 (ITT EQ) appear as they do in newlib. */
#include "image.h"

__asm__(".syntax unified\n"
        ".macro it_case firstcond, mask\n"
        "    .text\n"
        "    .thumb_func\n"
        "    .global it_case_\\firstcond\\()_\\mask\n"
        "it_case_\\firstcond\\()_\\mask:\n"
        "    push {r4, lr}\n"
        "    movs r4, #0\n"
        "    msr APSR_nzcvq, r0\n"
        "    .inst.n 0xbf00 | (\\firstcond << 4) | \\mask\n"
        "    .inst.n 0x3401\n" /* adds r4, #1 */
        "    .inst.n 0x3402\n" /* adds r4, #2 */
        "    .inst.n 0x3404\n" /* adds r4, #4 */
        "    .inst.n 0x3408\n" /* adds r4, #8 */
        "    mrs r0, APSR\n"
        "    and r0, r0, #0xF0000000\n"
        "    orr r0, r0, r4\n"
        "    pop {r4, pc}\n"
        ".endm\n"
        ".irp firstcond, 0, 1, 10, 11\n"
        ".irp mask, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15\n"
        "    it_case \\firstcond, \\mask\n"
        ".endr\n"
        ".endr\n");

/* Blocks whose instructions differ in cost, run as the chip runs them: an
 * instruction that fails its condition takes one cycle whatever it is.
 * it_load_first(flags): "ite eq; ldreq r4, [sp]; addne r4, #1" (0xBF0C),
 * it_load_last(flags): "ite eq; addeq r4, #1; ldrne r4, [sp]" -- the LDR
 * takes two cycles when it runs, the ADD one. it_flags(flags, a, b):
 * "itte eq; cmpeq a, b; ldreq r4, [sp]; movne r4, r4" (0xBF06) -- the CMP
 * sets the flags the two after it are conditional on. */
__asm__(".syntax unified\n"
        "    .text\n"
        "    .thumb_func\n"
        "    .global it_load_first\n"
        "it_load_first:\n"
        "    push {r4, lr}\n"
        "    msr APSR_nzcvq, r0\n"
        "    .inst.n 0xbf0c\n" /* ite eq */
        "    .inst.n 0x9c00\n" /* ldreq r4, [sp] */
        "    .inst.n 0x3401\n" /* addne r4, #1 */
        "    pop {r4, pc}\n"
        "    .thumb_func\n"
        "    .global it_load_last\n"
        "it_load_last:\n"
        "    push {r4, lr}\n"
        "    msr APSR_nzcvq, r0\n"
        "    .inst.n 0xbf0c\n" /* ite eq */
        "    .inst.n 0x3401\n" /* addeq r4, #1 */
        "    .inst.n 0x9c00\n" /* ldrne r4, [sp] */
        "    pop {r4, pc}\n"
        "    .thumb_func\n"
        "    .global it_flags\n"
        "it_flags:\n"
        "    push {r4, lr}\n"
        "    msr APSR_nzcvq, r0\n"
        "    .inst.n 0xbf06\n" /* itte eq */
        "    .inst.n 0x4291\n" /* cmpeq r1, r2 */
        "    .inst.n 0x9c00\n" /* ldreq r4, [sp] */
        "    .inst.n 0x4624\n" /* movne r4, r4 */
        "    pop {r4, pc}\n");

/* Waits for TIM2's update flag: "ldr; tst; ittt eq (0xBF02); mov r2, r2;
 * mov r3, r3; b" passes while UIF is clear, each pass the same as the one
 * before, which is what an idle loop is. */
void wait_update(void);
__asm__(".syntax unified\n"
        "    .text\n"
        "    .thumb_func\n"
        "    .global wait_update\n"
        "wait_update:\n"
        "    ldr r0, =0x40000010\n" /* TIM2_SR */
        "1:  ldr r1, [r0]\n"
        "    tst r1, #1\n"          /* UIF */
        "    .inst.n 0xbf02\n"      /* ittt eq */
        "    .inst.n 0x4612\n"      /* moveq r2, r2 */
        "    .inst.n 0x461b\n"      /* moveq r3, r3 */
        "    b 1b\n"                /* beq: the block's last instruction */
        "    bx lr\n"
        "    .ltorg\n");

int main(void)
{
    console_init();
    RCC_APB1ENR |= 1; /* TIM2EN */
    TIM2_PSC = 8000 - 1; /* 1 kHz count */
    TIM2_ARR = 5 - 1;
    TIM2_CR1 = 1;
    uint32_t updates = 0;
    while (updates < 3) {
        wait_update();
        TIM2_SR = 0;
        updates++;
    }
    print("it loop: ");
    print_number(updates);
    print(" updates\n");
    return 0;
}
