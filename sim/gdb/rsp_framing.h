// The GDB remote serial protocol's framing: "$payload#cs" packets with a
// two-digit modulo-256 checksum, '+'/'-' acknowledgements, a lone 0x03 byte
// for an interrupt, and '}'-escaped binary data (GDB manual, "Remote
// Protocol", "Overview" and "Binary data").
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace sim::gdb {

struct Received {
    enum class Kind {
        Packet,       // a packet whose checksum matched: acknowledge with '+'
        BadChecksum,  // a packet that arrived damaged: ask again with '-'
        Interrupt,    // 0x03 outside a packet
        Nak,          // '-': the debugger asks for the last packet again
    };
    Kind kind;
    std::string payload;
};

// Splits the byte stream from the debugger into packets. Bytes outside a
// packet other than '$', '-' and 0x03 ('+' acknowledgements, noise) are
// dropped; a packet longer than `maxPayload` is dropped whole and answered
// as damaged.
class PacketReader {
public:
    explicit PacketReader(size_t maxPayload) : maxPayload_(maxPayload) {}

    void feed(const char* bytes, size_t size);
    std::optional<Received> next();

private:
    enum class State { Idle, Payload, Checksum1, Checksum2 };

    size_t maxPayload_;
    State state_ = State::Idle;
    std::string payload_;
    bool overflow_ = false;
    uint8_t sum_ = 0;
    int checksumHigh_ = 0;
    std::deque<Received> received_;
};

// "$payload#cs", with '$', '#', '}' and '*' in the payload escaped.
std::string framePacket(const std::string& payload);

std::string toHex(const void* bytes, size_t size);
std::string toHex(const std::string& text);
// Hex digits in pairs to bytes; nothing if a digit is not hex or one is odd.
std::optional<std::vector<uint8_t>> fromHex(const std::string& hex);
// A hexadecimal number of at most 8 digits; nothing if it is not one.
std::optional<uint32_t> parseHex32(const std::string& text);
// Binary data with '}' escapes undone; nothing if it ends in a lone '}'.
std::optional<std::vector<uint8_t>> unescapeBinary(const std::string& data);

}  // namespace sim::gdb
