#include "sim/gdb/rsp_framing.h"

namespace sim::gdb {

namespace {

constexpr char kInterrupt = 0x03;
constexpr char kEscape = '}';
constexpr uint8_t kEscapeXor = 0x20;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

void PacketReader::feed(const char* bytes, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        const char c = bytes[i];
        switch (state_) {
        case State::Idle:
            if (c == '$') {
                state_ = State::Payload;
                payload_.clear();
                overflow_ = false;
                sum_ = 0;
            } else if (c == kInterrupt) {
                received_.push_back(Received{Received::Kind::Interrupt, ""});
            } else if (c == '-') {
                received_.push_back(Received{Received::Kind::Nak, ""});
            }
            break;
        case State::Payload:
            if (c == '#') {
                state_ = State::Checksum1;
            } else if (c == '$') {
                // A new start inside a packet: the earlier one was cut short.
                received_.push_back(Received{Received::Kind::BadChecksum, ""});
                payload_.clear();
                overflow_ = false;
                sum_ = 0;
            } else {
                sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
                if (payload_.size() < maxPayload_) {
                    payload_.push_back(c);
                } else {
                    overflow_ = true;
                }
            }
            break;
        case State::Checksum1:
            checksumHigh_ = hexDigit(c);
            state_ = State::Checksum2;
            break;
        case State::Checksum2: {
            const int low = hexDigit(c);
            const bool good = checksumHigh_ >= 0 && low >= 0 && !overflow_ && (checksumHigh_ * 16 + low) == sum_;
            received_.push_back(good ? Received{Received::Kind::Packet, std::move(payload_)}
                                     : Received{Received::Kind::BadChecksum, ""});
            payload_.clear();
            state_ = State::Idle;
            break;
        }
        }
    }
}

std::optional<Received> PacketReader::next()
{
    if (received_.empty()) {
        return std::nullopt;
    }
    Received r = std::move(received_.front());
    received_.pop_front();
    return r;
}

std::string framePacket(const std::string& payload)
{
    std::string out = "$";
    uint8_t sum = 0;
    for (const char c : payload) {
        if (c == '$' || c == '#' || c == kEscape || c == '*') {
            out.push_back(kEscape);
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(kEscape));
            const char escaped = static_cast<char>(static_cast<uint8_t>(c) ^ kEscapeXor);
            out.push_back(escaped);
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(escaped));
        } else {
            out.push_back(c);
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        }
    }
    out.push_back('#');
    out += toHex(&sum, 1);
    return out;
}

std::string toHex(const void* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto* b = static_cast<const uint8_t*>(bytes);
    std::string out;
    out.reserve(2 * size);
    for (size_t i = 0; i < size; i++) {
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 0xF]);
    }
    return out;
}

std::string toHex(const std::string& text) { return toHex(text.data(), text.size()); }

std::optional<std::vector<uint8_t>> fromHex(const std::string& hex)
{
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::optional<uint32_t> parseHex32(const std::string& text)
{
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (const char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

std::optional<std::vector<uint8_t>> unescapeBinary(const std::string& data)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(data.size());
    for (size_t i = 0; i < data.size(); i++) {
        if (data[i] != kEscape) {
            bytes.push_back(static_cast<uint8_t>(data[i]));
            continue;
        }
        if (++i == data.size()) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(static_cast<uint8_t>(data[i]) ^ kEscapeXor));
    }
    return bytes;
}

}  // namespace sim::gdb
