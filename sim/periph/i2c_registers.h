// The I2C registers (RM0008 §26.6), declared once: the model builds its table
// from these fields and takes its masks from them, and a report's reader (the
// console) names SR1 and SR2 bits from the same tables.
#pragma once

#include <array>

#include "sim/core/register_file.h"

namespace sim::i2c {

constexpr Register CR1{0x00, "CR1"};
constexpr FieldSpec CR1_PE = CR1.field("PE", 0, 1, Access::ReadWrite);
constexpr FieldSpec CR1_START = CR1.field("START", 8, 1, Access::ReadWrite);
constexpr FieldSpec CR1_STOP = CR1.field("STOP", 9, 1, Access::ReadWrite);
constexpr FieldSpec CR1_ACK = CR1.field("ACK", 10, 1, Access::ReadWrite);
constexpr FieldSpec CR1_POS = CR1.field("POS", 11, 1, Access::ReadWrite);
constexpr FieldSpec CR1_PEC = CR1.unmodelled("PEC", 12, 1, "packet error checking");
constexpr FieldSpec CR1_ALERT = CR1.unmodelled("ALERT", 13, 1, "the SMBus alert");
constexpr FieldSpec CR1_SWRST = CR1.field("SWRST", 15, 1, Access::ReadWrite);

constexpr Register CR2{0x04, "CR2"};
constexpr FieldSpec CR2_FREQ = CR2.field("FREQ", 0, 6, Access::ReadWrite);
constexpr FieldSpec CR2_ITERREN = CR2.field("ITERREN", 8, 1, Access::ReadWrite);
constexpr FieldSpec CR2_ITEVTEN = CR2.field("ITEVTEN", 9, 1, Access::ReadWrite);
constexpr FieldSpec CR2_ITBUFEN = CR2.field("ITBUFEN", 10, 1, Access::ReadWrite);
constexpr FieldSpec CR2_DMAEN = CR2.field("DMAEN", 11, 1, Access::ReadWrite);

// Own addresses only matter in slave mode, which is not modelled.
constexpr Register OAR1{0x08, "OAR1"};
constexpr Register OAR2{0x0C, "OAR2"};
constexpr Register DR{0x10, "DR"};
constexpr FieldSpec DR_DR = DR.field("DR", 0, 8, Access::ReadWrite);

// SB, ADDR, BTF, ADD10 and STOPF clear by an access sequence that starts with
// an SR1 read that saw them set; the error flags are rc_w0. Bits 5 and 13 are
// reserved.
constexpr Register SR1{0x14, "SR1"};
constexpr FieldSpec SR1_SB = SR1.field("SB", 0, 1, Access::ClearedBySequence);
constexpr FieldSpec SR1_ADDR = SR1.field("ADDR", 1, 1, Access::ClearedBySequence);
constexpr FieldSpec SR1_BTF = SR1.field("BTF", 2, 1, Access::ClearedBySequence);
constexpr FieldSpec SR1_ADD10 = SR1.field("ADD10", 3, 1, Access::ClearedBySequence);
constexpr FieldSpec SR1_STOPF = SR1.field("STOPF", 4, 1, Access::ClearedBySequence);
constexpr FieldSpec SR1_RXNE = SR1.field("RxNE", 6, 1, Access::ReadOnly);
constexpr FieldSpec SR1_TXE = SR1.field("TxE", 7, 1, Access::ReadOnly);
constexpr FieldSpec SR1_BERR = SR1.field("BERR", 8, 1, Access::ClearOnWrite0);
constexpr FieldSpec SR1_ARLO = SR1.field("ARLO", 9, 1, Access::ClearOnWrite0);
constexpr FieldSpec SR1_AF = SR1.field("AF", 10, 1, Access::ClearOnWrite0);
constexpr FieldSpec SR1_OVR = SR1.field("OVR", 11, 1, Access::ClearOnWrite0);
constexpr FieldSpec SR1_PECERR = SR1.field("PECERR", 12, 1, Access::ClearOnWrite0);
constexpr FieldSpec SR1_TIMEOUT = SR1.field("TIMEOUT", 14, 1, Access::ClearOnWrite0);
constexpr FieldSpec SR1_SMBALERT = SR1.field("SMBALERT", 15, 1, Access::ClearOnWrite0);
constexpr std::array<FieldSpec, 14> kSr1Fields = {SR1_SB,  SR1_ADDR, SR1_BTF,  SR1_ADD10, SR1_STOPF,
                                                  SR1_RXNE, SR1_TXE, SR1_BERR, SR1_ARLO,  SR1_AF,
                                                  SR1_OVR, SR1_PECERR, SR1_TIMEOUT, SR1_SMBALERT};

// Bit 3 is reserved; bits 15:8 hold the PEC.
constexpr Register SR2{0x18, "SR2"};
constexpr FieldSpec SR2_MSL = SR2.field("MSL", 0, 1, Access::ReadOnly);
constexpr FieldSpec SR2_BUSY = SR2.field("BUSY", 1, 1, Access::ReadOnly);
constexpr FieldSpec SR2_TRA = SR2.field("TRA", 2, 1, Access::ReadOnly);
constexpr FieldSpec SR2_PEC = SR2.field("PEC", 8, 8, Access::ReadOnly);
constexpr std::array<FieldSpec, 8> kSr2Fields = {SR2_MSL,
                                                 SR2_BUSY,
                                                 SR2_TRA,
                                                 SR2.field("GENCALL", 4, 1, Access::ReadOnly),
                                                 SR2.field("SMBDEFAULT", 5, 1, Access::ReadOnly),
                                                 SR2.field("SMBHOST", 6, 1, Access::ReadOnly),
                                                 SR2.field("DUALF", 7, 1, Access::ReadOnly),
                                                 SR2_PEC};

constexpr Register CCR{0x1C, "CCR"};
constexpr FieldSpec CCR_CCR = CCR.field("CCR", 0, 12, Access::ReadWrite);
constexpr FieldSpec CCR_DUTY = CCR.field("DUTY", 14, 1, Access::ReadWrite);
constexpr FieldSpec CCR_FS = CCR.field("F/S", 15, 1, Access::ReadWrite);

constexpr Register TRISE{0x20, "TRISE"};

// SR1 flags behind the event interrupt, behind it with ITBUFEN, and behind
// the error interrupt.
constexpr uint32_t kEventFlags = SR1_SB.mask() | SR1_ADDR.mask() | SR1_BTF.mask() | SR1_ADD10.mask() | SR1_STOPF.mask();
constexpr uint32_t kBufferFlags = SR1_RXNE.mask() | SR1_TXE.mask();
constexpr uint32_t kErrorFlags = SR1_BERR.mask() | SR1_ARLO.mask() | SR1_AF.mask() | SR1_OVR.mask() |
                                 SR1_PECERR.mask() | SR1_TIMEOUT.mask() | SR1_SMBALERT.mask();

}  // namespace sim::i2c
