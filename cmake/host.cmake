# The board emulator and the tests, built for the host.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

option(VELQUARIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(VELQUARIN_FIRMWARE "${PROJECT_SOURCE_DIR}/build/firmware/velquarin.elf" CACHE FILEPATH
    "The firmware image the tests run")
set(VELQUARIN_TEST_IMAGES "${PROJECT_SOURCE_DIR}/build/firmware/tests/images" CACHE PATH
    "Where the firmware build put the small test images (tests/images/)")

find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
# The engine is linked statically where the distribution ships its archive
# (Debian's libunicorn-dev does): loading and relocating the shared library
# costs more than a short run.
find_library(UNICORN_ARCHIVE libunicorn.a PATHS ${UNICORN_LIBRARY_DIRS} NO_DEFAULT_PATH)
find_package(Threads REQUIRED)
if(UNICORN_ARCHIVE)
    add_library(unicorn_engine INTERFACE)
    target_include_directories(unicorn_engine INTERFACE ${UNICORN_INCLUDE_DIRS})
    target_link_libraries(unicorn_engine INTERFACE ${UNICORN_ARCHIVE} Threads::Threads m)
else()
    add_library(unicorn_engine INTERFACE)
    target_link_libraries(unicorn_engine INTERFACE PkgConfig::UNICORN)
endif()
# libelf too, with the zlib it needs (libelf-dev brings both archives):
# two shared libraries fewer to load at every start.
find_library(LIBELF NAMES libelf.a elf REQUIRED)
find_path(LIBELF_INCLUDE gelf.h REQUIRED)
if(LIBELF MATCHES "\\.a$")
    find_library(ZLIB_ARCHIVE libz.a REQUIRED)
    set(LIBELF ${LIBELF} ${ZLIB_ARCHIVE})
endif()
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json REQUIRED)

# Position-dependent executables: the engine's tables would otherwise need
# tens of thousands of relocations at every start. The C++ runtime is linked
# in for the same reason (its shared library brings five thousand more); the
# sanitizer build keeps it shared, as the sanitizers' runtime expects.
add_compile_options(-fno-pie)
add_link_options(-no-pie)
if(NOT VELQUARIN_SANITIZE)
    add_link_options(-static-libstdc++ -static-libgcc)
endif()

set(warning_flags -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor)
if(VELQUARIN_SANITIZE)
    set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${sanitize_flags})
    add_link_options(${sanitize_flags})
endif()

add_library(velquarin_board STATIC
    sim/board/board.cpp
    sim/board/fault_option.cpp
    sim/board/pin_option.cpp
    sim/board/vcd_writer.cpp
    sim/bus/competing_master.cpp
    sim/bus/i2c_bus.cpp
    sim/bus/i2c_device_port.cpp
    sim/bus/line_glitch.cpp
    sim/bus/misplaced_start.cpp
    sim/chaos/chaos_schedule.cpp
    sim/chip/chip.cpp
    sim/chip/stm32f103.cpp
    sim/chip/pin_remap.cpp
    sim/chip/timer_pins.cpp
    sim/core/diagnostics.cpp
    sim/core/peripheral.cpp
    sim/core/register_file.cpp
    sim/core/scheduler.cpp
    sim/core/system_bus.cpp
    sim/cpu/cpu.cpp
    sim/cpu/cycle_cost.cpp
    sim/cpu/dwt.cpp
    sim/cpu/elf_image.cpp
    sim/cpu/exception_model.cpp
    sim/cpu/nvic.cpp
    sim/cpu/pure_engine.cpp
    sim/cpu/scb.cpp
    sim/cpu/sys_tick.cpp
    sim/cpu/system_control_space.cpp
    sim/cpu/translated_blocks.cpp
    sim/devices/faulty_device.cpp
    sim/devices/mpu6050.cpp
    sim/gdb/connection.cpp
    sim/gdb/debug_points.cpp
    sim/gdb/gdb_server.cpp
    sim/gdb/monitor_commands.cpp
    sim/gdb/register_view.cpp
    sim/gdb/rsp_framing.cpp
    sim/gdb/target_description.cpp
    sim/periph/adc.cpp
    sim/periph/afio.cpp
    sim/periph/backup_registers.cpp
    sim/periph/dma_controller.cpp
    sim/periph/exti.cpp
    sim/periph/flash_interface.cpp
    sim/periph/general_purpose_timer.cpp
    sim/periph/gpio.cpp
    sim/periph/i2c.cpp
    sim/periph/independent_watchdog.cpp
    sim/periph/power_control.cpp
    sim/periph/rcc.cpp
    sim/periph/real_time_clock.cpp
    sim/periph/usart.cpp
)
target_include_directories(velquarin_board PUBLIC ${PROJECT_SOURCE_DIR} ${LIBELF_INCLUDE})
target_compile_options(velquarin_board PRIVATE ${warning_flags})
target_link_libraries(velquarin_board PUBLIC unicorn_engine ${LIBELF})

add_executable(velquarin-sim sim/app/main.cpp sim/app/run_record.cpp sim/app/pty_terminal.cpp)
target_compile_options(velquarin-sim PRIVATE ${warning_flags})
# The emulator is optimised across its models at link time: the models ask one
# another small questions at every event (a register's value, a pin's route),
# and those calls cross files. The board's objects carry their plain code too,
# so the tests that link them need no link-time optimisation of their own.
if(NOT VELQUARIN_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(velquarin_board PRIVATE -flto=auto -ffat-lto-objects)
    target_compile_options(velquarin-sim PRIVATE -flto=auto)
    target_link_options(velquarin-sim PRIVATE -flto=auto)
endif()
target_link_libraries(velquarin-sim PRIVATE velquarin_board CLI11::CLI11 nlohmann_json::nlohmann_json)
set_target_properties(velquarin-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The misbehaving-bus campaign: its checks as a library the tests use, and
# the command that runs seed ranges of velquarin-sim --chaos.
add_library(velquarin_campaign STATIC tools/campaign/run_checks.cpp tools/campaign/diagnosis_check.cpp)
target_include_directories(velquarin_campaign PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(velquarin_campaign PRIVATE ${warning_flags})
# The diagnosis check runs the console's diagnosis on each run's log.
target_link_libraries(velquarin_campaign PUBLIC velquarin_console nlohmann_json::nlohmann_json)
add_executable(velquarin-campaign tools/campaign/campaign_main.cpp)
target_compile_options(velquarin-campaign PRIVATE ${warning_flags})
target_link_libraries(velquarin-campaign PRIVATE velquarin_campaign CLI11::CLI11)
set_target_properties(velquarin-campaign PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_subdirectory(tools/console)

enable_testing()
if(EXISTS ${PROJECT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
endif()
