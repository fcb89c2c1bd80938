#include "tests/tools/console/console_logs.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace console_test {

std::string savedLog(const std::string& name)
{
    std::ifstream in(std::string(VELQUARIN_CONSOLE_LOGS) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string atWrongBaudRate(const std::string& bytes, unsigned readerBaud)
{
    // The line level in units of 1/256000 s: idle high, then per byte a start
    // bit, eight data bits LSB first and a stop bit.
    std::vector<bool> line(10, true);
    for (const char c : bytes) {
        line.push_back(false);
        for (int bit = 0; bit < 8; bit++) {
            line.push_back(((static_cast<unsigned char>(c) >> bit) & 1) != 0);
        }
        line.push_back(true);
    }
    const auto level = [&](double senderBits) {
        const size_t i = static_cast<size_t>(senderBits);
        return i < line.size() ? line[i] : true;
    };
    // A receiver at `readerBaud`: waits for a falling edge, then samples the
    // middle of each of its own bit times.
    const double ratio = 256000.0 / readerBaud;
    std::string received;
    double t = 0;
    while (t < static_cast<double>(line.size())) {
        if (level(t)) {
            t += 1.0 / 16 * ratio;
            continue;
        }
        unsigned char value = 0;
        for (int bit = 0; bit < 8; bit++) {
            if (level(t + (1.5 + bit) * ratio)) {
                value |= static_cast<unsigned char>(1u << bit);
            }
        }
        received.push_back(static_cast<char>(value));
        t += 9.5 * ratio;  // to the middle of the stop bit, then look for the next start
    }
    return received;
}

}  // namespace console_test
