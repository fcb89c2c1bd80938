#include "sim/cpu/elf_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace sim {

namespace {

std::string demangle(const char* name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> result(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && result ? std::string(result.get()) : std::string(name);
}

uint64_t readUleb(const std::vector<uint8_t>& data, size_t& pos, size_t end)
{
    uint64_t value = 0;
    unsigned shift = 0;
    while (pos < end) {
        const uint8_t byte = data[pos++];
        if (shift < 64) {
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        }
        shift += 7;
        if ((byte & 0x80) == 0) {
            break;
        }
    }
    return value;
}

uint32_t readWord(const std::vector<uint8_t>& data, size_t pos)
{
    return data[pos] | (data[pos + 1] << 8) | (data[pos + 2] << 16) | (static_cast<uint32_t>(data[pos + 3]) << 24);
}

// Tags whose value is a NUL-terminated string (ARM IHI 0045 "Addenda to the
// ABI": below 32 by list, from 32 on the odd ones).
bool stringTag(uint64_t tag) { return tag == 4 || tag == 5 || tag == 67 || tag == 65 || (tag > 32 && (tag & 1) != 0); }

constexpr uint64_t kTagCpuArch = 6;
constexpr uint64_t kTagCpuArchProfile = 7;
constexpr uint64_t kTagFpArch = 10;
constexpr uint64_t kTagAdvancedSimdArch = 12;
constexpr uint64_t kTagCompatibility = 32;
constexpr uint64_t kTagDspExtension = 46;
constexpr uint64_t kTagMveArch = 48;

const char* archName(uint64_t arch)
{
    static const char* const names[] = {"pre-v4", "v4",   "v4T",   "v5T",   "v5TE",  "v5TEJ",  "v6",
                                        "v6KZ",   "v6T2", "v6K",   "v7",    "v6-M",  "v6S-M",  "v7E-M",
                                        "v8-A",   "v8-R", "v8-M.baseline", "v8-M.mainline", "v8.1-A",
                                        "v8.2-A", "v8.3-A", "v8.1-M.mainline", "v9-A"};
    return arch < sizeof names / sizeof names[0] ? names[arch] : "an unknown architecture";
}

}  // namespace

std::string checkArmAttributes(const std::vector<uint8_t>& data)
{
    if (data.empty() || data[0] != 'A') {
        return "its .ARM.attributes section is not in the expected format";
    }
    uint64_t arch = 0;
    uint64_t profile = 0;
    bool haveArch = false;
    size_t pos = 1;
    while (pos + 4 <= data.size()) {
        const uint32_t length = readWord(data, pos);
        if (length < 4 || pos + length > data.size()) {
            return "its .ARM.attributes section is truncated";
        }
        const size_t end = pos + length;
        const char* vendor = reinterpret_cast<const char*>(&data[pos + 4]);
        size_t p = pos + 4 + strnlen(vendor, end - pos - 4) + 1;
        if (std::strcmp(vendor, "aeabi") == 0) {
            while (p < end) {
                const uint64_t scope = readUleb(data, p, end);
                if (p + 4 > end) {
                    break;
                }
                const size_t scopeEnd = p - 1 + readWord(data, p);
                p += 4;
                if (scope != 1) {  // only file-wide attributes describe the image
                    p = scopeEnd;
                    continue;
                }
                while (p < scopeEnd && p < end) {
                    const uint64_t tag = readUleb(data, p, end);
                    if (tag == kTagCompatibility) {
                        readUleb(data, p, end);
                        p += strnlen(reinterpret_cast<const char*>(&data[p]), end - p) + 1;
                        continue;
                    }
                    if (stringTag(tag)) {
                        p += strnlen(reinterpret_cast<const char*>(&data[p]), end - p) + 1;
                        continue;
                    }
                    const uint64_t value = readUleb(data, p, end);
                    switch (tag) {
                    case kTagCpuArch:
                        arch = value;
                        haveArch = true;
                        break;
                    case kTagCpuArchProfile: profile = value; break;
                    case kTagFpArch:
                        if (value != 0) {
                            return "it uses a floating-point unit, which the Cortex-M3 does not have";
                        }
                        break;
                    case kTagAdvancedSimdArch:
                    case kTagMveArch:
                        if (value != 0) {
                            return "it uses vector (SIMD) instructions, which the Cortex-M3 does not have";
                        }
                        break;
                    case kTagDspExtension:
                        if (value != 0) {
                            return "it was built with the DSP extension, which the Cortex-M3 does not have";
                        }
                        break;
                    default: break;
                    }
                }
            }
        }
        pos = end;
    }
    if (!haveArch) {
        return "its build attributes do not name the architecture";
    }
    const bool microcontroller = profile == 'M' || profile == 0;
    if ((arch == 10 && microcontroller) || arch == 11 || arch == 12) {
        return "";
    }
    char message[160];
    std::snprintf(message, sizeof message, "it was built for ARM%s%s, not for the Cortex-M3 (ARMv7-M)", archName(arch),
                  arch == 10 && profile != 0 ? (profile == 'A' ? "-A" : profile == 'R' ? "-R" : "") : "");
    return message;
}

ElfImage ElfImage::load(const std::string& path, uint32_t flashBase, uint32_t flashSize)
{
    ElfImage image;
    if (elf_version(EV_CURRENT) == EV_NONE) {
        image.error_ = "libelf is out of date";
        return image;
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        image.error_ = "cannot open " + path + ": " + std::strerror(errno);
        return image;
    }
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    const auto fail = [&](const std::string& why) {
        image.error_ = path + ": " + why;
        image.segments_.clear();
        image.symbols_.clear();
        if (elf != nullptr) {
            elf_end(elf);
        }
        ::close(fd);
        return image;
    };
    GElf_Ehdr header;
    if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || gelf_getehdr(elf, &header) == nullptr) {
        return fail("not an ELF file");
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_ARM) {
        return fail("not a 32-bit little-endian ARM image");
    }
    if (header.e_type != ET_EXEC) {
        return fail("not an executable (a linked image is needed, not an object file)");
    }

    size_t stringIndex = 0;
    elf_getshdrstrndx(elf, &stringIndex);
    bool haveAttributes = false;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr sh;
        gelf_getshdr(section, &sh);
        const char* name = elf_strptr(elf, stringIndex, sh.sh_name);
        if (sh.sh_type == SHT_ARM_ATTRIBUTES || (name != nullptr && std::strcmp(name, ".ARM.attributes") == 0)) {
            Elf_Data* data = elf_getdata(section, nullptr);
            const auto* bytes = data != nullptr ? static_cast<const uint8_t*>(data->d_buf) : nullptr;
            const std::vector<uint8_t> content(bytes, bytes + (data != nullptr ? data->d_size : 0));
            const std::string verdict = checkArmAttributes(content);
            if (!verdict.empty()) {
                return fail("refused: " + verdict);
            }
            haveAttributes = true;
        } else if (sh.sh_type == SHT_SYMTAB) {
            Elf_Data* data = elf_getdata(section, nullptr);
            const size_t count = sh.sh_entsize != 0 ? sh.sh_size / sh.sh_entsize : 0;
            for (size_t i = 0; i < count; i++) {
                GElf_Sym sym;
                gelf_getsym(data, static_cast<int>(i), &sym);
                const int type = GELF_ST_TYPE(sym.st_info);
                if ((type != STT_FUNC && type != STT_OBJECT) || sym.st_shndx == SHN_UNDEF) {
                    continue;
                }
                const char* raw = elf_strptr(elf, sh.sh_link, sym.st_name);
                if (raw == nullptr || *raw == '\0') {
                    continue;
                }
                const bool function = type == STT_FUNC;
                image.symbols_.push_back(ElfSymbol{demangle(raw), raw,
                                                   static_cast<uint32_t>(sym.st_value) & (function ? ~1u : ~0u),
                                                   static_cast<uint32_t>(sym.st_size), function,
                                                   GELF_ST_BIND(sym.st_info) == STB_WEAK});
            }
        }
    }
    if (!haveAttributes) {
        return fail("refused: it has no ARM build attributes, so it cannot be checked for the Cortex-M3");
    }

    size_t headerCount = 0;
    elf_getphdrnum(elf, &headerCount);
    for (size_t i = 0; i < headerCount; i++) {
        GElf_Phdr ph;
        gelf_getphdr(elf, static_cast<int>(i), &ph);
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) {
            continue;
        }
        // A programmer writes what the file holds at the load address: all of
        // it must land in flash (initialised data is copied to RAM by the image).
        if (ph.p_paddr < flashBase || ph.p_paddr + ph.p_filesz > static_cast<uint64_t>(flashBase) + flashSize) {
            char message[160];
            std::snprintf(message, sizeof message,
                          "segment %zu loads 0x%llx bytes at 0x%08llx, outside the 64 KB flash at 0x%08x", i,
                          static_cast<unsigned long long>(ph.p_filesz), static_cast<unsigned long long>(ph.p_paddr),
                          flashBase);
            return fail(message);
        }
        Segment segment{static_cast<uint32_t>(ph.p_paddr), std::vector<uint8_t>(ph.p_filesz)};
        if (::pread(fd, segment.bytes.data(), ph.p_filesz, static_cast<off_t>(ph.p_offset)) !=
            static_cast<ssize_t>(ph.p_filesz)) {
            return fail("truncated segment");
        }
        image.segments_.push_back(std::move(segment));
    }
    if (image.segments_.empty()) {
        return fail("no loadable segment");
    }
    elf_end(elf);
    ::close(fd);
    return image;
}

std::optional<ElfSymbol> ElfImage::find(const std::string& name) const
{
    std::optional<ElfSymbol> byBareName;
    bool ambiguous = false;
    for (const ElfSymbol& symbol : symbols_) {
        if (symbol.name == name || symbol.mangled == name) {
            return symbol;
        }
        const size_t paren = symbol.name.find('(');
        if (symbol.function && paren != std::string::npos && symbol.name.compare(0, paren, name) == 0 && paren == name.size()) {
            ambiguous = ambiguous || (byBareName && byBareName->address != symbol.address);
            byBareName = symbol;
        }
    }
    return ambiguous ? std::nullopt : byBareName;
}

std::string ElfImage::describe(uint32_t address) const
{
    const ElfSymbol* best = nullptr;
    for (const ElfSymbol& symbol : symbols_) {
        if (address >= symbol.address && address < symbol.address + std::max<uint32_t>(symbol.size, 1) &&
            (best == nullptr || (best->weak && !symbol.weak))) {
            best = &symbol;
        }
    }
    if (best == nullptr) {
        return "";
    }
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%x", address - best->address);
    return best->name + (address == best->address ? "" : offset);
}

}  // namespace sim
