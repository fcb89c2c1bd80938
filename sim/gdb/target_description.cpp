#include "sim/gdb/target_description.h"

#include <unicorn/unicorn.h>

#include <cstdio>

#include "sim/cpu/cpu.h"

namespace sim::gdb {

const std::array<RegisterInfo, 23> kRegisters = {{
    {"r0", UC_ARM_REG_R0},       {"r1", UC_ARM_REG_R1},        {"r2", UC_ARM_REG_R2},
    {"r3", UC_ARM_REG_R3},       {"r4", UC_ARM_REG_R4},        {"r5", UC_ARM_REG_R5},
    {"r6", UC_ARM_REG_R6},       {"r7", UC_ARM_REG_R7},        {"r8", UC_ARM_REG_R8},
    {"r9", UC_ARM_REG_R9},       {"r10", UC_ARM_REG_R10},      {"r11", UC_ARM_REG_R11},
    {"r12", UC_ARM_REG_R12},     {"sp", UC_ARM_REG_SP},        {"lr", UC_ARM_REG_LR},
    {"pc", UC_ARM_REG_PC},       {"xpsr", UC_ARM_REG_XPSR},    {"msp", UC_ARM_REG_MSP},
    {"psp", UC_ARM_REG_PSP},     {"primask", UC_ARM_REG_PRIMASK}, {"basepri", UC_ARM_REG_BASEPRI},
    {"faultmask", UC_ARM_REG_FAULTMASK}, {"control", UC_ARM_REG_CONTROL},
}};

namespace {

std::string registerElement(size_t number, const char* type, const char* group)
{
    char line[160];
    std::snprintf(line, sizeof line, "    <reg name=\"%s\" bitsize=\"32\" regnum=\"%zu\" type=\"%s\" group=\"%s\"/>\n",
                  kRegisters[number].name, number, type, group);
    return line;
}

std::string buildTargetXml()
{
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "  <architecture>arm</architecture>\n"
        "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (size_t n = 0; n <= 12; n++) {
        xml += registerElement(n, "uint32", "general");
    }
    xml += registerElement(13, "data_ptr", "general");
    xml += registerElement(14, "int", "general");
    xml += registerElement(15, "code_ptr", "general");
    xml += registerElement(16, "int", "general");
    xml += "  </feature>\n  <feature name=\"org.gnu.gdb.arm.m-system\">\n";
    xml += registerElement(17, "data_ptr", "system");
    xml += registerElement(18, "data_ptr", "system");
    for (size_t n = 19; n < kRegisters.size(); n++) {
        xml += registerElement(n, "uint32", "system");
    }
    xml += "  </feature>\n</target>\n";
    return xml;
}

}  // namespace

const std::string& targetXml()
{
    static const std::string xml = buildTargetXml();
    return xml;
}

// The flash is erased in 1 KB pages on the STM32F103C8 (RM0008 §3.3.3).
// Registers and the bit-band aliases are listed as RAM, GDB's type for
// memory it may read and write; ROM is read only.
std::string memoryMapXml(const std::vector<Cpu::Region>& regions)
{
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
        "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
        "<memory-map>\n";
    for (const Cpu::Region& r : regions) {
        char line[160];
        switch (r.kind) {
        case Cpu::Region::Kind::Flash:
            std::snprintf(line, sizeof line,
                          "  <memory type=\"flash\" start=\"0x%x\" length=\"0x%x\">\n"
                          "    <property name=\"blocksize\">0x400</property>\n"
                          "  </memory>\n",
                          r.base, r.size);
            break;
        case Cpu::Region::Kind::Rom:
        case Cpu::Region::Kind::Ram:
            std::snprintf(line, sizeof line, "  <memory type=\"%s\" start=\"0x%x\" length=\"0x%x\"/>\n",
                          r.kind == Cpu::Region::Kind::Rom ? "rom" : "ram", r.base, r.size);
            break;
        }
        xml += line;
    }
    return xml + "</memory-map>\n";
}

}  // namespace sim::gdb
