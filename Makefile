# Velquarin: the firmware image, the board emulator and their tests.
#   make firmware   build build/firmware/velquarin.elf (.bin .hex .map) and print its size
#   make test       set up, build both sides and run every test through CTest
#   make run        run the firmware on the emulated default board
#   make flash      write velquarin.bin to a board at 0x08000000 (FLASHER=openocd to use OpenOCD)
#   make bench      run the default board and every fault, printing board and wall time;
#                   time the console's decoding and its full diagnosis
#   make campaign   run 10,000 seeds of misbehaving bus on every core, judge each run and
#                   check the console's diagnosis of each against it
#   make debug      run the firmware on the emulated board under gdb-multiarch
#   make fuzz       run 10000 mutated images through the sanitizer build, printing how they ended

JOBS ?= 2
FIRMWARE_DIR := build/firmware
HOST_DIR := build/host
SANITIZE_DIR := build/host-asan
ELF := $(FIRMWARE_DIR)/velquarin.elf

.PHONY: setup firmware host host-sanitized test run debug bench campaign fuzz flash clean

setup:
	@scripts/setup

firmware: setup
	cmake -S . -B $(FIRMWARE_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake
	cmake --build $(FIRMWARE_DIR) -j$(JOBS)

host: setup
	cmake -S . -B $(HOST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQUARIN_FIRMWARE=$(CURDIR)/$(ELF) -DVELQUARIN_TEST_IMAGES=$(CURDIR)/$(FIRMWARE_DIR)/tests/images
	cmake --build $(HOST_DIR) -j$(JOBS)

host-sanitized: setup
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DVELQUARIN_SANITIZE=ON -DVELQUARIN_FIRMWARE=$(CURDIR)/$(ELF) -DVELQUARIN_TEST_IMAGES=$(CURDIR)/$(FIRMWARE_DIR)/tests/images
	cmake --build $(SANITIZE_DIR) -j$(JOBS)

test: firmware host host-sanitized
	ctest --test-dir $(HOST_DIR) --output-on-failure -j$(JOBS)
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j$(JOBS)

run: firmware host
	$(HOST_DIR)/velquarin-sim $(ELF)

debug: firmware host
	scripts/debug $(HOST_DIR)/velquarin-sim $(ELF)

bench: firmware host
	scripts/benchmark $(HOST_DIR)/velquarin-sim $(ELF)
	scripts/benchmark-images $(HOST_DIR)/velquarin-sim $(FIRMWARE_DIR)/tests/images $(ELF)
	scripts/benchmark-console $(HOST_DIR)/velquarin-console $(ELF)

campaign: firmware host
	$(HOST_DIR)/velquarin-campaign --sim $(HOST_DIR)/velquarin-sim --count 10000 --diagnosis --json $(HOST_DIR)/campaign.jsonl $(ELF)

fuzz: firmware host-sanitized
	scripts/fuzz $(SANITIZE_DIR)/tests/model_tests

flash: firmware
	scripts/flash $(FIRMWARE_DIR)/velquarin.bin

clean:
	rm -rf build
