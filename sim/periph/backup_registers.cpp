#include "sim/periph/backup_registers.h"

#include "sim/periph/rcc.h"

namespace sim {

namespace {

using A = Access;

constexpr const char* kDataNames[10] = {"DR1", "DR2", "DR3", "DR4", "DR5", "DR6", "DR7", "DR8", "DR9", "DR10"};
constexpr Register RTCCR{0x2C, "RTCCR"};
constexpr Register CR{0x30, "CR"};
constexpr Register CSR{0x34, "CSR"};

// BKP_DR1..DR10 at 0x04..0x28, one 16-bit value in each word.
std::vector<RegisterSpec> layout()
{
    std::vector<RegisterSpec> registers;
    for (uint32_t i = 0; i < 10; i++) {
        const Register dr{0x04 + 4 * i, kDataNames[i]};
        registers.push_back({dr, {dr.field("D", 0, 16, A::ReadWrite)}});
    }
    registers.push_back({RTCCR,
                         {RTCCR.unmodelled("CAL", 0, 7, "the RTC's calibration"),
                          RTCCR.unmodelled("CCO", 7, 1, "the RTC clock on the tamper pin"),
                          RTCCR.unmodelled("ASOE", 8, 1, "the alarm or second pulse on the tamper pin"),
                          RTCCR.unmodelled("ASOS", 9, 1, "the alarm or second pulse on the tamper pin")}});
    registers.push_back({CR, {CR.unmodelled("TPE", 0, 1, "the tamper pin"), CR.unmodelled("TPAL", 1, 1, "the tamper pin")}});
    registers.push_back({CSR,
                         {CSR.field("CTE", 0, 1, A::WriteOnly), CSR.field("CTI", 1, 1, A::WriteOnly),
                          CSR.unmodelled("TPIE", 2, 1, "the tamper interrupt"), CSR.field("TEF", 8, 1, A::ReadOnly),
                          CSR.field("TIF", 9, 1, A::ReadOnly)}});
    return registers;
}

}  // namespace

BackupRegisters::BackupRegisters(ModelContext& context, const Block& row, Rcc& rcc)
    : Peripheral(row.name, layout(), context), rcc_(rcc)
{
    rcc.onBackupDomainReset([this] { powerOnReset(); });
}

void BackupRegisters::writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask)
{
    if (!rcc_.backupDomainWritable()) {
        guestError("DBP", "a backup register written while PWR_CR.DBP = 0; ignored");
        return;
    }
    regs_.write(offset, value, laneMask);
}

}  // namespace sim
