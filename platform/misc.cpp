#include "misc.h"

// The requested pre-emption and sub-priority are packed into the channel's
// 4 implemented priority bits according to AIRCR.PRIGROUP, read as the number
// of pre-emption bits p = 7 - PRIGROUP (valid groupings give p = 0..4).
// PRIGROUP 0..2 is not a valid grouping here: p exceeds the 4 bits, so the
// pre-emption value would need a negative shift and is dropped entirely, and
// the sub-priority mask 0x0F >> p is empty. The reset grouping (0) therefore
// yields priority 0 whatever was requested.
void NVIC_Init(NVIC_InitTypeDef* NVIC_InitStruct)
{
    const uint32_t channel = NVIC_InitStruct->NVIC_IRQChannel;
    if (NVIC_InitStruct->NVIC_IRQChannelCmd == DISABLE) {
        NVIC->ICER[channel >> 5] = 1u << (channel & 0x1F);
        return;
    }

    const uint32_t prigroup = (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
    const uint32_t preemptBits = 7 - prigroup;
    uint32_t priority = 0;
    if (preemptBits <= __NVIC_PRIO_BITS) {
        const uint32_t subBits = __NVIC_PRIO_BITS - preemptBits;
        priority = (uint32_t)NVIC_InitStruct->NVIC_IRQChannelPreemptionPriority << subBits;
        priority |= NVIC_InitStruct->NVIC_IRQChannelSubPriority & (0x0Fu >> preemptBits);
    }
    NVIC->IP[channel] = (uint8_t)(priority << (8 - __NVIC_PRIO_BITS));
    NVIC->ISER[channel >> 5] = 1u << (channel & 0x1F);
}
