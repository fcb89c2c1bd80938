/*
 * Writes out a chaos run from the fields of SimulatedRun: the console text, the stderr text and
 * the JSON record. build() puts the console together first, since the record holds a time for each
 * of its bytes. The verdict, b and errorSr1 go into the console, while the LED, the interrupt
 * count and the wire go into the record, so a test can make the two disagree by changing one
 * field.
 */
#include "tests/tools/campaign/simulated_run.h"

#include "tests/support/console_text.h"

namespace campaign_test {

using velquarin_test::kEndl;
using velquarin_test::nameValue;

namespace {

// The last digits of the bit numbers 31 down to 0, printed above the flag words; in kFlags bits 1
// and 0 are set.
const std::string kRuler = "10987654321098765432109876543210";
const std::string kFlags = "00000000000000000000000000000011";

}  // namespace

// 208 and 209 are the address 0x68 shifted left by one, with the write and the read bit; 107 is
// 0x6b and 64 is 0x40. The byte read is not acknowledged because the master ends the read there.
nlohmann::json healthyWire()
{
    return nlohmann::json::parse(R"([
        {"ns": 1, "kind": "start"}, {"ns": 2, "kind": "address", "value": 208, "ack": true},
        {"ns": 3, "kind": "data", "value": 107, "ack": true}, {"ns": 4, "kind": "repeated-start"},
        {"ns": 5, "kind": "address", "value": 209, "ack": true}, {"ns": 6, "kind": "data", "value": 64, "ack": false},
        {"ns": 7, "kind": "stop"}])");
}

campaign::RunInput SimulatedRun::build() const
{
    std::string console = kEndl + "starting Velquarin..." + kEndl + kEndl +
                          "I2C1::init()... !i2cModulisReady, enable tim2" + kEndl + kEndl +
                          "starting...-------------" + kEndl + kEndl + nameValue("i2c1_EV_ISR_Count", 0) + kEndl +
                          nameValue("whileCount", 1) + velquarin_test::readHeader(1, 0x6b);
    const size_t headerEnd = console.size() - 1;
    if (verdictOnHeaderLine) {
        console += verdict + kEndl;
    } else {
        console += velquarin_test::blockNarration(0x6b, 1) + verdict + kEndl;
    }
    if (!truncatedAfterRead) {
        console += nameValue("b", b) + nameValue("i2c1_EV_ISR_Count", 1613);
        for (unsigned i = 0; i < 6; i++) {
            console += kEndl + "SRx und i2cDebug_DebugFlags bei i2c1_EV_ISR_Count:\t" + std::to_string(i) + kEndl +
                       "SRx ISRAnfang" + kEndl + nameValue("1", 130) + nameValue("2", 7) + "SRx ISREnde" + kEndl +
                       nameValue("1", 128) + nameValue("2", 7) + kRuler + kEndl +
                       "i2cDebugISRanfang_DebugFlags ISRAnfang" + kEndl + kFlags + kEndl +
                       "i2cDebugISRende_DebugFlags ISREnde" + kEndl + kFlags + kEndl;
        }
        console += "ISR_I2C_DebugFlags" + kEndl + kRuler + kEndl + "00000000000000001011111000001111" + kEndl +
                   "ISRERROR" + kEndl + nameValue("1", errorSr1) + nameValue("2", 0);
    }
    // A microsecond per byte, and the read's time between its header and the rest.
    nlohmann::json times = nlohmann::json::array();
    for (size_t i = 0; i < console.size(); i++) {
        // With readSeconds at 0.012, the header's last byte is timed at headerEnd microseconds and
        // the byte after it 12.001 ms later.
        times.push_back(1000.0 * static_cast<double>(i) + (i > headerEnd ? readSeconds * 1e9 : 0.0));
    }
    const nlohmann::json recordJson{{"end", code == 0 ? "parked" : "time limit"},
                                    {"message", ""},
                                    {"boardNs", 4.1e9},
                                    {"led", led},
                                    {"errorInterruptRequests", errorRequests},
                                    {"tickNs", tickNs},
                                    {"diagnostics", diagnostics},
                                    {"wire", wire},
                                    {"consoleNs", times}};
    campaign::RunInput run;
    run.ended = ended;
    run.code = code;
    run.console = console;
    // extraErrors goes in between whole lines, so it has to bring its own line end.
    run.errors = "chaos: seed 7, 1 misbehaviour\nchaos:   sda-stuck: SDA held low from power-up\n" + extraErrors +
                 "velquarin-sim: parked after 4.099320 s board time, 294991221 instructions, 0.021 s wall "
                 "(195.2x real time), LED off\n";
    run.record = record ? recordJson.dump() : "";
    return run;
}

}  // namespace campaign_test
