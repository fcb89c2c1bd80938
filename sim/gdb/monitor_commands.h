// The commands GDB's `monitor` passes on (the qRcmd packet): those an OpenOCD
// and ST-Link user types by habit — `reset [halt|init|run]`, `halt`,
// `mdw`/`mdh`/`mdb ADDR [COUNT]`, `mww`/`mwh`/`mwb ADDR VALUE` — and the
// board's own: `time`, `ms N`, `fault NAME`, `regs BLOCK`, `help`. Numbers
// are written as OpenOCD takes them: 0x… hexadecimal, else decimal.
#pragma once

#include <cstdint>
#include <string>

#include "sim/core/status.h"
#include "sim/cpu/cpu.h"

namespace sim::gdb {

struct MonitorCommand {
    enum class Kind { Help, Reset, Halt, Time, MoreTime, Fault, DisplayMemory, WriteMemory, Registers };
    // `reset`, `reset halt` and `reset init` leave the core halted at the
    // reset vector (the board has no init script to run); `reset run` lets it run.
    enum class AfterReset { Halt, Run };

    Kind kind = Kind::Help;
    AfterReset afterReset = AfterReset::Halt;
    unsigned unit = 4;          // md*, mw*: bytes per item
    uint32_t address = 0;       // md*, mw*
    uint32_t count = 1;         // md*: items
    uint32_t value = 0;         // mw*
    uint64_t milliseconds = 0;  // ms
    std::string name;           // fault NAME, regs BLOCK
};

// The command, or why it is not one (unknown, or its arguments are wrong).
StatusOr<MonitorCommand> parseMonitorCommand(const std::string& text);

// `monitor help`: every command, with the fault and block names it takes.
std::string monitorHelp(const std::string& faultNames, const std::string& blockNames);

// mdw/mdh/mdb as OpenOCD prints them: the address, then 32 bytes' worth of
// items a line in hexadecimal; read as the debugger reads.
StatusOr<std::string> displayMemory(const Cpu& cpu, const MonitorCommand& command);
Status writeItem(Cpu& cpu, const MonitorCommand& command);

}  // namespace sim::gdb
