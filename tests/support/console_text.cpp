/*
 * Builds the expected console text from plain strings, with blockNarration() made of nameValue()
 * lines whose values are fixed except for the register address and the chunk.
 */
#include "tests/support/console_text.h"

#include <cstdio>

namespace velquarin_test {


std::string nameValue(const std::string& name, int64_t value)
{
    // Tab stops already passed by the name and its colon: "regAddr:" is 8 characters, one stop, so
    // two tabs follow to reach column 24.
    const size_t stops = (name.size() + 1) / 8;
    const size_t tabs = name.empty() || stops >= 3 ? 0 : 3 - stops;
    return name + ":" + std::string(tabs, '\t') + std::to_string(value) + kEndl;
}

std::string readHeader(unsigned length, uint8_t regAddr)
{
    char text[64];
    std::snprintf(text, sizeof text, "I2Cdev (0xd0) reading %u bytes from 0x%x...", length, regAddr);
    return text;
}

std::string blockNarration(uint8_t regAddr, uint8_t chunk)
{
    return kEndl + nameValue("deviceAddress", 208) + nameValue("i2cDirectionWrite", 1) +
           nameValue("i2cBusyFlag", 1) + nameValue("regAddr", regAddr) + nameValue("rxBufferIndex", 0) +
           nameValue("rxRemainCount", chunk) + nameValue("txCount", 0) + nameValue("txBufferIndex", 0);
}

}  // namespace velquarin_test
