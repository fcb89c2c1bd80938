// Clock start-up entry point, called by the reset code before any constructor.
#ifndef SYSTEM_STM32F10X_H
#define SYSTEM_STM32F10X_H

#ifdef __cplusplus
extern "C" {
#endif

void SystemInit(void);

#ifdef __cplusplus
}
#endif

#endif
