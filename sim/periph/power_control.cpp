#include "sim/periph/power_control.h"

#include "sim/periph/rcc.h"

namespace sim {

namespace {

using A = Access;

constexpr Register CR{0x00, "CR"};
constexpr FieldSpec CR_DBP = CR.field("DBP", 8, 1, A::ReadWrite);
constexpr Register CSR{0x04, "CSR"};

std::vector<RegisterSpec> layout()
{
    return {
        {CR,
         {CR.unmodelled("LPDS", 0, 1, "the regulator in low power during Stop"),
          CR.unmodelled("PDDS", 1, 1, "Standby mode"),
          CR.field("CWUF", 2, 1, A::WriteOnly),
          CR.field("CSBF", 3, 1, A::WriteOnly),
          CR.unmodelled("PVDE", 4, 1, "the programmable voltage detector"),
          CR.unmodelled("PLS", 5, 3, "the programmable voltage detector's level"),
          CR_DBP}},
        {CSR,
         {CSR.field("WUF", 0, 1, A::ReadOnly),
          CSR.field("SBF", 1, 1, A::ReadOnly),
          CSR.field("PVDO", 2, 1, A::ReadOnly),
          CSR.unmodelled("EWUP", 8, 1, "the wake-up pin PA0")}},
    };
}

}  // namespace

PowerControl::PowerControl(ModelContext& context, const Block& row, Rcc& rcc)
    : Peripheral(row.name, layout(), context), rcc_(rcc)
{
}

// A system reset (or PWRRST) closes the backup domain again.
void PowerControl::reset()
{
    Peripheral::reset();
    rcc_.setBackupDomainWritable(false);
}

void PowerControl::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    regs_.write(offset, value, laneMask);
    rcc_.setBackupDomainWritable(regs_.isSet(CR_DBP));
}

}  // namespace sim
