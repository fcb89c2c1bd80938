#include "sim/cpu/elf_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace sim {

namespace {

// The demangler expands every back-reference (S_, S0_, T_...) in full, so a
// crafted name of a few hundred characters that nests thirty of them expands
// to gigabytes. A name with more references than this keeps its mangled form
// (its output is at most 2^12 times its length).
constexpr unsigned kMaxDemangledReferences = 12;

unsigned backReferences(const std::string& mangled)
{
    unsigned references = 0;
    for (size_t i = 0; i < mangled.size();) {
        if (std::isdigit(static_cast<unsigned char>(mangled[i]))) {
            // <source-name>: a length, then that many characters of identifier.
            size_t length = 0;
            while (i < mangled.size() && std::isdigit(static_cast<unsigned char>(mangled[i])) && length < 1'000'000) {
                length = length * 10 + static_cast<size_t>(mangled[i++] - '0');
            }
            i += length;
            continue;
        }
        if (mangled[i] == 'S' || mangled[i] == 'T') {
            references++;
        }
        i++;
    }
    return references;
}

std::string demangle(const std::string& name)
{
    if (backReferences(name) > kMaxDemangledReferences) {
        return name;
    }
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> result(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                  std::free);
    return status == 0 && result ? std::string(result.get()) : name;
}

// A ULEB128 number; nothing if it runs past `end` or does not fit 64 bits.
std::optional<uint64_t> readUleb(const std::vector<uint8_t>& data, size_t& pos, size_t end)
{
    uint64_t value = 0;
    for (unsigned shift = 0; pos < end; shift += 7) {
        const uint8_t byte = data[pos++];
        const uint64_t bits = byte & 0x7F;
        if (shift >= 64 || (shift > 0 && (bits >> (64 - shift)) != 0)) {
            return std::nullopt;
        }
        value |= bits << shift;
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

uint32_t readWord(const std::vector<uint8_t>& data, size_t pos)
{
    return data[pos] | (data[pos + 1] << 8) | (data[pos + 2] << 16) | (static_cast<uint32_t>(data[pos + 3]) << 24);
}

// Skips a NUL-terminated string; false if it has no NUL before `end`.
bool skipString(const std::vector<uint8_t>& data, size_t& pos, size_t end)
{
    const auto nul = std::find(data.begin() + static_cast<std::ptrdiff_t>(pos),
                               data.begin() + static_cast<std::ptrdiff_t>(end), 0);
    if (nul == data.begin() + static_cast<std::ptrdiff_t>(end)) {
        return false;
    }
    pos = static_cast<size_t>(nul - data.begin()) + 1;
    return true;
}

// Tags whose value is a NUL-terminated string (ARM IHI 0045 "Addenda to the
// ABI": below 32 by list, from 32 on the odd ones).
bool stringTag(uint64_t tag) { return tag == 4 || tag == 5 || tag == 67 || tag == 65 || (tag > 32 && (tag & 1) != 0); }

constexpr uint64_t kTagFile = 1;
constexpr uint64_t kTagCpuArch = 6;
constexpr uint64_t kTagCpuArchProfile = 7;
constexpr uint64_t kTagFpArch = 10;
constexpr uint64_t kTagAdvancedSimdArch = 12;
constexpr uint64_t kTagCompatibility = 32;
constexpr uint64_t kTagDspExtension = 46;
constexpr uint64_t kTagMveArch = 48;

std::string archName(uint64_t arch)
{
    static const char* const names[] = {"ARM before v4", "ARMv4",   "ARMv4T",  "ARMv5T",   "ARMv5TE",
                                        "ARMv5TEJ",      "ARMv6",   "ARMv6KZ", "ARMv6T2",  "ARMv6K",
                                        "ARMv7",         "ARMv6-M", "ARMv6S-M", "ARMv7E-M", "ARMv8-A",
                                        "ARMv8-R",       "ARMv8-M.baseline", "ARMv8-M.mainline", "ARMv8.1-A",
                                        "ARMv8.2-A",     "ARMv8.3-A", "ARMv8.1-M.mainline", "ARMv9-A"};
    if (arch < sizeof names / sizeof names[0]) {
        return names[arch];
    }
    return "an unknown architecture (Tag_CPU_arch " + std::to_string(arch) + ")";
}

Status malformed(const char* what)
{
    return Status::error(std::string("its .ARM.attributes section is malformed: ") + what);
}

}  // namespace

Status checkArmAttributes(const std::vector<uint8_t>& data)
{
    if (data.empty() || data[0] != 'A') {
        return Status::error("its .ARM.attributes section is not in the expected format (version 'A')");
    }
    uint64_t arch = 0;
    uint64_t profile = 0;
    bool haveArch = false;
    size_t pos = 1;
    while (pos < data.size()) {
        if (data.size() - pos < 4) {
            return malformed("a subsection's length is cut off");
        }
        const uint32_t length = readWord(data, pos);
        if (length < 4 || length > data.size() - pos) {
            return Status::error("its .ARM.attributes section is truncated: a subsection's length runs past its end");
        }
        const size_t end = pos + length;
        size_t p = pos + 4;
        const size_t vendor = p;
        if (!skipString(data, p, end)) {
            return malformed("a vendor name has no terminating NUL");
        }
        if (std::strcmp(reinterpret_cast<const char*>(&data[vendor]), "aeabi") == 0) {
            while (p < end) {
                const size_t scopeStart = p;
                const std::optional<uint64_t> scope = readUleb(data, p, end);
                if (!scope || end - p < 4) {
                    return malformed("a sub-subsection header is cut off");
                }
                const uint32_t scopeLength = readWord(data, p);
                p += 4;
                // The length counts its tag and itself: anything shorter would never advance.
                if (scopeLength < p - scopeStart || scopeLength > end - scopeStart) {
                    return malformed("a sub-subsection's length does not fit its subsection");
                }
                const size_t scopeEnd = scopeStart + scopeLength;
                if (*scope != kTagFile) {  // only file-wide attributes describe the image
                    p = scopeEnd;
                    continue;
                }
                while (p < scopeEnd) {
                    const std::optional<uint64_t> tag = readUleb(data, p, scopeEnd);
                    if (!tag) {
                        return malformed("an attribute tag runs past its sub-subsection or beyond 64 bits");
                    }
                    if (*tag == kTagCompatibility && !readUleb(data, p, scopeEnd)) {
                        return malformed("an attribute value runs past its sub-subsection or beyond 64 bits");
                    }
                    if (*tag == kTagCompatibility || stringTag(*tag)) {
                        if (!skipString(data, p, scopeEnd)) {
                            return malformed("a string attribute has no terminating NUL");
                        }
                        continue;
                    }
                    const std::optional<uint64_t> value = readUleb(data, p, scopeEnd);
                    if (!value) {
                        return malformed("an attribute value runs past its sub-subsection or beyond 64 bits");
                    }
                    switch (*tag) {
                    case kTagCpuArch:
                        arch = *value;
                        haveArch = true;
                        break;
                    case kTagCpuArchProfile: profile = *value; break;
                    case kTagFpArch:
                        if (*value != 0) {
                            return Status::error("it uses a floating-point unit, which the Cortex-M3 does not have");
                        }
                        break;
                    case kTagAdvancedSimdArch:
                    case kTagMveArch:
                        if (*value != 0) {
                            return Status::error(
                                "it uses vector (SIMD) instructions, which the Cortex-M3 does not have");
                        }
                        break;
                    case kTagDspExtension:
                        if (*value != 0) {
                            return Status::error(
                                "it was built with the DSP extension, which the Cortex-M3 does not have");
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
        return Status::error("its build attributes do not name the architecture");
    }
    const bool microcontroller = profile == 'M' || profile == 0;
    if ((arch == 10 && microcontroller) || arch == 11 || arch == 12) {
        return Status::ok();
    }
    const char* suffix = arch == 10 && profile == 'A' ? "-A" : arch == 10 && profile == 'R' ? "-R" : "";
    return Status::error("it was built for " + archName(arch) + suffix + ", not for the Cortex-M3 (ARMv7-M)");
}

namespace {

// Whether `size` bytes at `offset` lie inside a file of `fileSize` bytes, without wrapping.
bool insideFile(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

std::string hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string libelfError() { return std::string(" (libelf: ") + elf_errmsg(-1) + ")"; }

// Reads a regular file of at most `limit` bytes. A FIFO or a device is
// refused after a non-blocking open, so that nothing waits for a writer.
StatusOr<std::vector<char>> readImageFile(const std::string& path, uint64_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Status::error("cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat info;
    std::string error;
    std::vector<char> bytes;
    if (::fstat(fd, &info) != 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        error = path + ": is a directory, not an image file";
    } else if (!S_ISREG(info.st_mode)) {
        error = path + ": is a FIFO, socket or device, not an image file";
    } else if (static_cast<uint64_t>(info.st_size) > limit) {
        error = path + ": is " + std::to_string(info.st_size) + " bytes, more than the " + std::to_string(limit) +
                " an image for a 64 KB flash could need";
    } else {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error = "cannot read " + path + ": " + (n < 0 ? std::strerror(errno) : "it shrank while being read");
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (!error.empty()) {
        return Status::error(error);
    }
    return bytes;
}

}  // namespace

StatusOr<ElfImage> ElfImage::load(const std::string& path, uint32_t flashBase, uint32_t flashSize)
{
    if (elf_version(EV_CURRENT) == EV_NONE) {
        return Status::error("libelf is out of date");
    }
    StatusOr<std::vector<char>> read = readImageFile(path, kMaxFileSize);
    if (!read.isOk()) {
        return read.status();
    }
    std::vector<char>& file = read.value();
    const uint64_t fileSize = file.size();
    ElfImage image;
    Elf* elf = nullptr;
    const auto fail = [&](const std::string& why) {
        if (elf != nullptr) {
            elf_end(elf);
        }
        return Status::error(path + ": " + why);
    };
    if (fileSize < SELFMAG || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        return fail("not an ELF file");
    }
    if (fileSize < sizeof(Elf32_Ehdr)) {
        return fail("truncated: the file ends inside its ELF header (" + std::to_string(fileSize) + " of " +
                    std::to_string(sizeof(Elf32_Ehdr)) + " bytes)");
    }
    elf = elf_memory(file.data(), file.size());
    GElf_Ehdr header;
    if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || gelf_getehdr(elf, &header) == nullptr) {
        return fail("not an ELF file" + libelfError());
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_ARM) {
        return fail("not a 32-bit little-endian ARM image");
    }
    if (header.e_type != ET_EXEC) {
        return fail("not an executable (a linked image is needed, not an object file)");
    }

    // The header tables must lie inside the file, with their counts as the
    // header gives them (or as section 0 does, ELF extended numbering),
    // before libelf is asked for any entry.
    Elf32_Ehdr fileHeader;
    std::memcpy(&fileHeader, file.data(), sizeof fileHeader);
    uint64_t sectionCount = fileHeader.e_shnum;
    uint64_t headerCount = fileHeader.e_phnum;
    const std::string end = ") runs past the end of the file (" + std::to_string(fileSize) + " bytes)";
    if (fileHeader.e_shoff != 0) {
        if (fileHeader.e_shentsize != sizeof(Elf32_Shdr)) {
            return fail("its section headers are " + std::to_string(fileHeader.e_shentsize) + " bytes each, not " +
                        std::to_string(sizeof(Elf32_Shdr)));
        }
        if (!insideFile(fileHeader.e_shoff, sizeof(Elf32_Shdr), fileSize)) {
            return fail("truncated: its section header table (at offset " + hex(fileHeader.e_shoff) + end);
        }
        Elf32_Shdr first;
        std::memcpy(&first, file.data() + fileHeader.e_shoff, sizeof first);
        sectionCount = fileHeader.e_shnum != 0 ? fileHeader.e_shnum : first.sh_size;
        headerCount = fileHeader.e_phnum != PN_XNUM ? fileHeader.e_phnum : first.sh_info;
        if (!insideFile(fileHeader.e_shoff, sectionCount * sizeof(Elf32_Shdr), fileSize)) {
            return fail("truncated: its section header table (" + std::to_string(sectionCount) +
                        " entries at offset " + hex(fileHeader.e_shoff) + end);
        }
    } else if (fileHeader.e_shnum != 0 || fileHeader.e_phnum == PN_XNUM) {
        return fail("its header counts sections but gives no section header table");
    }
    if (headerCount > 0 && fileHeader.e_phentsize != sizeof(Elf32_Phdr)) {
        return fail("its program headers are " + std::to_string(fileHeader.e_phentsize) + " bytes each, not " +
                    std::to_string(sizeof(Elf32_Phdr)));
    }
    if (!insideFile(fileHeader.e_phoff, headerCount * sizeof(Elf32_Phdr), fileSize)) {
        return fail("truncated: its program header table (" + std::to_string(headerCount) + " entries at offset " +
                    hex(fileHeader.e_phoff) + end);
    }
    size_t libelfSections = 0;
    size_t libelfHeaders = 0;
    size_t stringIndex = 0;
    if (elf_getshdrnum(elf, &libelfSections) != 0 || libelfSections != sectionCount) {
        return fail("its section header table cannot be read" + libelfError());
    }
    if (elf_getphdrnum(elf, &libelfHeaders) != 0 || libelfHeaders != headerCount) {
        return fail("its program header table cannot be read" + libelfError());
    }
    if (elf_getshdrstrndx(elf, &stringIndex) != 0) {
        return fail("its section name table cannot be found" + libelfError());
    }

    bool haveAttributes = false;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr sh;
        if (gelf_getshdr(section, &sh) == nullptr) {
            return fail("section " + std::to_string(elf_ndxscn(section)) + "'s header cannot be read" + libelfError());
        }
        const char* name = elf_strptr(elf, stringIndex, sh.sh_name);
        const bool attributes =
            sh.sh_type == SHT_ARM_ATTRIBUTES || (name != nullptr && std::strcmp(name, ".ARM.attributes") == 0);
        if (!attributes && sh.sh_type != SHT_SYMTAB) {
            continue;
        }
        const std::string what = attributes ? "its .ARM.attributes section" : "its symbol table";
        if (sh.sh_type == SHT_NOBITS) {
            return fail(what + " holds no bytes in the file (SHT_NOBITS)");
        }
        if (!insideFile(sh.sh_offset, sh.sh_size, fileSize)) {
            return fail("truncated: " + what + " (" + hex(sh.sh_size) + " bytes at offset " + hex(sh.sh_offset) +
                        ") runs past the end of the file (" + std::to_string(fileSize) + " bytes)");
        }
        Elf_Data* data = elf_getdata(section, nullptr);
        if (data == nullptr || (data->d_buf == nullptr && data->d_size != 0)) {
            return fail(what + " cannot be read" + libelfError());
        }
        if (attributes) {
            const auto* bytes = static_cast<const uint8_t*>(data->d_buf);
            const Status verdict = checkArmAttributes(std::vector<uint8_t>(bytes, bytes + data->d_size));
            if (!verdict.isOk()) {
                return fail("refused: " + verdict.message());
            }
            haveAttributes = true;
            continue;
        }
        if (sh.sh_entsize != sizeof(Elf32_Sym)) {
            return fail("its symbol table has entries of " + std::to_string(sh.sh_entsize) + " bytes, not " +
                        std::to_string(sizeof(Elf32_Sym)));
        }
        const size_t count = data->d_size / sizeof(Elf32_Sym);
        for (size_t i = 0; i < count; i++) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
                return fail("symbol " + std::to_string(i) + " cannot be read" + libelfError());
            }
            const int type = GELF_ST_TYPE(sym.st_info);
            if ((type != STT_FUNC && type != STT_OBJECT) || sym.st_shndx == SHN_UNDEF) {
                continue;
            }
            const char* raw = elf_strptr(elf, sh.sh_link, sym.st_name);
            if (raw == nullptr || *raw == '\0') {
                continue;
            }
            const bool function = type == STT_FUNC;
            image.symbols_.push_back(Symbol{raw, static_cast<uint32_t>(sym.st_value) & (function ? ~1u : ~0u),
                                            static_cast<uint32_t>(sym.st_size), function,
                                            GELF_ST_BIND(sym.st_info) == STB_WEAK});
        }
    }
    if (!haveAttributes) {
        return fail("refused: it has no ARM build attributes, so it cannot be checked for the Cortex-M3");
    }

    for (size_t i = 0; i < headerCount; i++) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf, static_cast<int>(i), &ph) == nullptr) {
            return fail("program header " + std::to_string(i) + " cannot be read" + libelfError());
        }
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) {
            continue;
        }
        // A programmer writes what the file holds at the load address: all of
        // it must land in flash (initialised data is copied to RAM by the image).
        if (ph.p_paddr < flashBase || !insideFile(ph.p_paddr - flashBase, ph.p_filesz, flashSize)) {
            char message[160];
            std::snprintf(message, sizeof message,
                          "segment %zu loads 0x%llx bytes at 0x%08llx, outside the 64 KB flash at 0x%08x", i,
                          static_cast<unsigned long long>(ph.p_filesz), static_cast<unsigned long long>(ph.p_paddr),
                          flashBase);
            return fail(message);
        }
        if (!insideFile(ph.p_offset, ph.p_filesz, fileSize)) {
            return fail("truncated: segment " + std::to_string(i) + " (" + hex(ph.p_filesz) + " bytes at offset " +
                        hex(ph.p_offset) + ") runs past the end of the file (" + std::to_string(fileSize) +
                        " bytes)");
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(file.data()) + ph.p_offset;
        image.segments_.push_back(
            Segment{static_cast<uint32_t>(ph.p_paddr), std::vector<uint8_t>(bytes, bytes + ph.p_filesz)});
    }
    if (image.segments_.empty()) {
        return fail("no loadable segment");
    }
    elf_end(elf);
    return image;
}

ElfSymbol ElfImage::withName(const Symbol& symbol, std::string name) const
{
    return ElfSymbol{std::move(name), symbol.mangled, symbol.address, symbol.size, symbol.function, symbol.weak};
}

std::optional<ElfSymbol> ElfImage::find(const std::string& name) const
{
    for (const Symbol& symbol : symbols_) {
        if (symbol.mangled == name) {
            return withName(symbol, demangle(symbol.mangled));
        }
    }
    if (demangled_.size() != symbols_.size()) {
        demangled_.clear();
        for (const Symbol& symbol : symbols_) {
            demangled_.push_back(demangle(symbol.mangled));
        }
    }
    std::optional<ElfSymbol> byBareName;
    bool ambiguous = false;
    for (size_t i = 0; i < symbols_.size(); i++) {
        const std::string& demangledName = demangled_[i];
        if (demangledName == name) {
            return withName(symbols_[i], demangledName);
        }
        const size_t paren = demangledName.find('(');
        if (symbols_[i].function && paren != std::string::npos && paren == name.size() &&
            demangledName.compare(0, paren, name) == 0) {
            ambiguous = ambiguous || (byBareName && byBareName->address != symbols_[i].address);
            byBareName = withName(symbols_[i], demangledName);
        }
    }
    return ambiguous ? std::nullopt : byBareName;
}

std::string ElfImage::describe(uint32_t address) const
{
    const Symbol* best = nullptr;
    for (const Symbol& symbol : symbols_) {
        if (address >= symbol.address && address - symbol.address < std::max<uint32_t>(symbol.size, 1) &&
            (best == nullptr || (best->weak && !symbol.weak))) {
            best = &symbol;
        }
    }
    if (best == nullptr) {
        return "";
    }
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%x", address - best->address);
    return demangle(best->mangled) + (address == best->address ? "" : offset);
}

}  // namespace sim
