// What the debugger is told about the board: the registers of an M-profile
// core (GDB's org.gnu.gdb.arm.m-profile feature, then the system registers)
// in the order of the 'g' packet, and the memory map: every region a probe
// can read (GDB refuses addresses outside it), with the flash marked so that
// GDB's `load` programs it with vFlash packets.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sim/cpu/cpu.h"

namespace sim::gdb {

struct RegisterInfo {
    const char* name;
    int unicornId;
};

// Register number n of the 'g', 'p' and 'P' packets is kRegisters[n].
extern const std::array<RegisterInfo, 23> kRegisters;

const std::string& targetXml();
// GDB's memory-map document (GDB manual, "Memory Map Format").
std::string memoryMapXml(const std::vector<Cpu::Region>& regions);

}  // namespace sim::gdb
