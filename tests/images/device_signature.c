/* The device electronic signature (RM0008 §30): the flash size in KB at
 * 0x1FFFF7E0 and the 96-bit unique ID at 0x1FFFF7E8. */
#include "image.h"

int main(void)
{
    console_init();
    print("signature: flash ");
    print_number(REG16(0x1FFFF7E0));
    print(" KB, id ");
    print_hex(REG32(0x1FFFF7F0));
    print_hex(REG32(0x1FFFF7EC));
    print_hex(REG32(0x1FFFF7E8));
    print("\n");
    return 0;
}
