/* Thread mode moves to a stack of its own (PSP, CONTROL.SPSEL); an SVC taken
 * from there returns with EXC_RETURN 0xFFFFFFFD, its frame on that stack. */
#include "image.h"

static uint64_t thread_stack[64];
static volatile uint32_t exc_return, frame_on_psp;

void SVC_Handler(void)
{
    uint32_t lr, psp;
    __asm volatile("mov %0, lr" : "=r"(lr));
    __asm volatile("mrs %0, psp" : "=r"(psp));
    exc_return = lr;
    frame_on_psp = psp >= (uint32_t)thread_stack && psp < (uint32_t)(thread_stack + 64);
}

/* Runs on the process stack and never returns: main's frame is on the main stack. */
__attribute__((noreturn, noinline)) static void thread(void)
{
    uint32_t sp;
    __asm volatile("svc #0" ::: "memory");
    __asm volatile("mov %0, sp" : "=r"(sp));
    print("psp: exc_return ");
    print_hex(exc_return);
    print(frame_on_psp ? ", frame on the process stack" : ", frame elsewhere");
    print(sp >= (uint32_t)thread_stack && sp < (uint32_t)(thread_stack + 64) ? ", thread on it\n" : ", thread off it\n");
    for (;;) {
    }
}

int main(void)
{
    console_init();
    __asm volatile("msr psp, %0" ::"r"(thread_stack + 64));
    __asm volatile("msr control, %0\n isb" ::"r"(2) : "memory");
    thread();
}
