# The firmware image for the STM32F103C8.
enable_language(ASM)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

set(cpu_flags -mcpu=cortex-m3 -mthumb)
set(linker_script ${PROJECT_SOURCE_DIR}/startup/stm32f103c8.ld)

add_executable(velquarin
    startup/startup_stm32.s
    src/I2Cdev.cpp
    src/Serial.cpp
    src/debug.cpp
    src/i2c.cpp
    src/main.cpp
    src/myPCA9685.cpp
    src/myTim2.cpp
    src/stm32f10x_it.cpp
    src/system_stm32f10x.cpp
    platform/misc.cpp
    platform/stm32f10x_gpio.cpp
    platform/stm32f10x_i2c.cpp
    platform/stm32f10x_rcc.cpp
    platform/stm32f10x_tim.cpp
    platform/stm32f10x_usart.cpp
)
set_target_properties(velquarin PROPERTIES SUFFIX .elf LINK_DEPENDS ${linker_script})
target_include_directories(velquarin PRIVATE inc platform)
target_compile_definitions(velquarin PRIVATE STM32F10X_MD USE_STDPERIPH_DRIVER)
target_compile_options(velquarin PRIVATE
    ${cpu_flags} -Os -g
    -ffunction-sections -fno-tree-loop-distribute-patterns
    -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>
)
# The run-time's crtbegin/crtend would only register exception frames and
# transactional-memory clones, neither of which this image has; crti/crtn
# still give __libc_init_array the _init it calls.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${cpu_flags} -print-file-name=crti.o
    OUTPUT_VARIABLE crti OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${cpu_flags} -print-file-name=crtn.o
    OUTPUT_VARIABLE crtn OUTPUT_STRIP_TRAILING_WHITESPACE)
target_link_libraries(velquarin PRIVATE ${crti} ${crtn})

target_link_options(velquarin PRIVATE
    ${cpu_flags}
    -nostartfiles
    --specs=nano.specs
    -T${linker_script}
    -Wl,--gc-sections
    -Wl,-Map=$<TARGET_FILE_DIR:velquarin>/velquarin.map
    -Wl,--fatal-warnings
)

add_custom_command(TARGET velquarin POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:velquarin> $<TARGET_FILE_DIR:velquarin>/velquarin.bin
    COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:velquarin> $<TARGET_FILE_DIR:velquarin>/velquarin.hex
    VERBATIM
)

# The flash and RAM use, printed by every build, relinked or not.
add_custom_target(size ALL
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/size-report ${CMAKE_SIZE} $<TARGET_FILE:velquarin>
    DEPENDS velquarin
    VERBATIM
)

add_subdirectory(tests/images)
