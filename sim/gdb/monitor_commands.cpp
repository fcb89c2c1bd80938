#include "sim/gdb/monitor_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace sim::gdb {

namespace {

// One read or display moves at most this much: the output goes back to
// GDB in console packets.
constexpr uint64_t kMostBytesShown = 0x10000;

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

// 0x… hexadecimal, else decimal, within `max`.
std::optional<uint64_t> number(const std::string& text, uint64_t max)
{
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return std::nullopt;
    }
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value > max) {
        return std::nullopt;
    }
    return value;
}

unsigned unitOf(char letter) { return letter == 'w' ? 4 : letter == 'h' ? 2 : 1; }

StatusOr<MonitorCommand> memoryCommand(const std::vector<std::string>& w)
{
    MonitorCommand c;
    const bool display = w[0][1] == 'd';
    c.kind = display ? MonitorCommand::Kind::DisplayMemory : MonitorCommand::Kind::WriteMemory;
    c.unit = unitOf(w[0][2]);
    const char* usage = display ? " ADDR [COUNT]" : " ADDR VALUE";
    if (w.size() < 2 || w.size() > 3 || (!display && w.size() != 3)) {
        return Status::error("usage: " + w[0] + usage);
    }
    const std::optional<uint64_t> address = number(w[1], UINT32_MAX);
    if (!address) {
        return Status::error(w[0] + ": '" + w[1] + "' is no address (0x… or decimal)");
    }
    c.address = static_cast<uint32_t>(*address);
    if (c.address % c.unit != 0) {
        return Status::error(w[0] + ": the address must be a multiple of " + std::to_string(c.unit));
    }
    if (display) {
        const std::optional<uint64_t> count = w.size() == 3 ? number(w[2], kMostBytesShown / c.unit) : 1;
        if (!count || *count == 0) {
            return Status::error(w[0] + ": COUNT is 1 to " + std::to_string(kMostBytesShown / c.unit));
        }
        c.count = static_cast<uint32_t>(*count);
    } else {
        const uint64_t max = c.unit == 4 ? UINT32_MAX : (uint64_t{1} << (8 * c.unit)) - 1;
        const std::optional<uint64_t> value = number(w[2], max);
        if (!value) {
            return Status::error(w[0] + ": VALUE must fit " + std::to_string(8 * c.unit) + " bits");
        }
        c.value = static_cast<uint32_t>(*value);
    }
    return c;
}

}  // namespace

StatusOr<MonitorCommand> parseMonitorCommand(const std::string& text)
{
    const std::vector<std::string> w = words(text);
    MonitorCommand c;
    if (w.empty() || (w[0] == "help" && w.size() == 1)) {
        return c;
    }
    const std::string& verb = w[0];
    if (verb == "reset" && w.size() <= 2) {
        c.kind = MonitorCommand::Kind::Reset;
        if (w.size() == 2 && w[1] == "run") {
            c.afterReset = MonitorCommand::AfterReset::Run;
        } else if (w.size() == 2 && w[1] != "halt" && w[1] != "init") {
            return Status::error("usage: reset [halt|init|run]");
        }
        return c;
    }
    if ((verb == "halt" || verb == "time") && w.size() == 1) {
        c.kind = verb == "halt" ? MonitorCommand::Kind::Halt : MonitorCommand::Kind::Time;
        return c;
    }
    if (verb == "ms") {
        const std::optional<uint64_t> ms = w.size() == 2 ? number(w[1], 1'000'000'000) : std::nullopt;
        if (!ms || *ms == 0) {
            return Status::error("usage: ms N (1 to 1000000000 ms more of board time from now)");
        }
        c.kind = MonitorCommand::Kind::MoreTime;
        c.milliseconds = *ms;
        return c;
    }
    if (verb == "fault" || verb == "regs") {
        if (w.size() != 2) {
            return Status::error("usage: " + verb + (verb == "fault" ? " NAME" : " BLOCK"));
        }
        c.kind = verb == "fault" ? MonitorCommand::Kind::Fault : MonitorCommand::Kind::Registers;
        c.name = w[1];
        return c;
    }
    if (verb.size() == 3 && verb[0] == 'm' && (verb[1] == 'd' || verb[1] == 'w') &&
        (verb[2] == 'w' || verb[2] == 'h' || verb[2] == 'b')) {
        return memoryCommand(w);
    }
    return Status::error("unknown monitor command '" + text + "' (monitor help lists them)");
}

std::string monitorHelp(const std::string& faultNames, const std::string& blockNames)
{
    return "monitor reset [halt|init]  reset the board, the core halted at the reset vector (the image\n"
           "                           in flash stays; the time limit counts afresh)\n"
           "monitor reset run          reset the board and let it run until the debugger's next request\n"
           "monitor halt               halt the board (it is halted whenever gdb waits for a command)\n"
           "monitor mdw|mdh|mdb ADDR [COUNT]  show COUNT words, halfwords or bytes from ADDR\n"
           "monitor mww|mwh|mwb ADDR VALUE    write a word, halfword or byte at ADDR\n"
           "monitor regs BLOCK         every register of a modelled block, its fields decoded:\n"
           "                           " +
           blockNames +
           "\n"
           "monitor time               board time and instructions run\n"
           "monitor ms N               N ms more of board time from now (lifts the time limit)\n"
           "monitor fault NAME         inject a fault from now on: " +
           faultNames +
           "\n"
           "monitor help               this list\n";
}

StatusOr<std::string> displayMemory(const Cpu& cpu, const MonitorCommand& command)
{
    const unsigned perLine = 32 / command.unit;
    std::string text;
    char item[32];
    for (uint32_t i = 0; i < command.count; i++) {
        const uint32_t address = command.address + i * command.unit;
        uint32_t value = 0;
        if (address < command.address || !cpu.debugRead(address, &value, command.unit)) {
            std::snprintf(item, sizeof item, "cannot read 0x%08x", address);
            return Status::error(item);
        }
        if (i % perLine == 0) {
            std::snprintf(item, sizeof item, "%s0x%08x:", i == 0 ? "" : "\n", address);
            text += item;
        }
        std::snprintf(item, sizeof item, " %0*x", static_cast<int>(2 * command.unit), value);
        text += item;
    }
    return text + "\n";
}

Status writeItem(Cpu& cpu, const MonitorCommand& command)
{
    if (!cpu.debugWrite(command.address, &command.value, command.unit)) {
        char message[48];
        std::snprintf(message, sizeof message, "cannot write 0x%08x", command.address);
        return Status::error(message);
    }
    return Status::ok();
}

}  // namespace sim::gdb
