#include "stm32f10x_gpio.h"

// Rewrites the 4-bit configuration nibble of every selected pin (CRL for pins
// 0..7, CRH for 8..15) and leaves the other pins' nibbles alone.
void GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_InitStruct)
{
    const uint32_t mode = GPIO_InitStruct->GPIO_Mode;
    uint32_t nibble = mode & 0x0F;
    if ((mode & GPIO_MODE_OUTPUT) != 0) {
        nibble |= GPIO_InitStruct->GPIO_Speed;
    }
    for (uint32_t pin = 0; pin < 16; pin++) {
        const uint32_t bit = 1u << pin;
        if ((GPIO_InitStruct->GPIO_Pin & bit) == 0) {
            continue;
        }
        volatile uint32_t* cr = pin < 8 ? &GPIOx->CRL : &GPIOx->CRH;
        const uint32_t shift = (pin & 7) * 4;
        *cr = (*cr & ~(0xFu << shift)) | (nibble << shift);
        // In pull mode the output latch picks the resistor: 1 up, 0 down.
        if ((mode & GPIO_MODE_PULL_UP) != 0) {
            GPIOx->BSRR = bit;
        } else if ((mode & GPIO_MODE_PULL_DOWN) != 0) {
            GPIOx->BRR = bit;
        }
    }
}

