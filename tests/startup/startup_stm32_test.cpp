// The layout of the built image, read from the ELF on the host: the vector
// table at the start of flash, the RAM layout the reset code relies on, and
// no heap.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/cpu/cpu.h"
#include "sim/cpu/elf_image.h"
#include "tests/support/firmware_board.h"

namespace {

struct Section {
    uint64_t address;
    uint64_t size;
    uint64_t alignment;
};

// Every symbol (absolute link symbols included) and section of the image.
class ImageFile {
public:
    // Walks the section headers once, recording each section by name and, for a symbol table, its
    // defined symbols. Names are copied into the maps, so nothing refers to the ELF handle after
    // it is closed. When a name occurs twice, the later entry wins.
    explicit ImageFile(const std::string& path)
    {
        // libelf requires this call before elf_begin.
        elf_version(EV_CURRENT);
        const int fd = ::open(path.c_str(), O_RDONLY);
        Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
        size_t names = 0;
        elf_getshdrstrndx(elf, &names);
        for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
            GElf_Shdr sh;
            gelf_getshdr(scn, &sh);
            sections_[elf_strptr(elf, names, sh.sh_name)] = Section{sh.sh_addr, sh.sh_size, sh.sh_addralign};
            if (sh.sh_type != SHT_SYMTAB) {
                continue;
            }
            Elf_Data* data = elf_getdata(scn, nullptr);
            for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; i++) {
                GElf_Sym sym;
                gelf_getsym(data, static_cast<int>(i), &sym);
                // A symbol table's sh_link is the index of the string table that holds its names.
                const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
                // Undefined references are left out, so has() means that the image really defines
                // the name.
                if (name != nullptr && *name != '\0' && sym.st_shndx != SHN_UNDEF) {
                    symbols_[name] = static_cast<uint32_t>(sym.st_value);
                }
            }
        }
        elf_end(elf);
        ::close(fd);
    }

    bool has(const std::string& name) const { return symbols_.count(name) != 0; }
    // A missing name fails the test but returns 0, so the remaining checks still run.
    uint32_t symbol(const std::string& name) const
    {
        const auto it = symbols_.find(name);
        EXPECT_NE(it, symbols_.end()) << name;
        return it == symbols_.end() ? 0 : it->second;
    }
    // Throws for an unknown section; ask hasSection first where one may be absent.
    const Section& section(const std::string& name) const { return sections_.at(name); }
    bool hasSection(const std::string& name) const { return sections_.count(name) != 0; }

private:
    std::map<std::string, uint32_t> symbols_;
    std::map<std::string, Section> sections_;
};

class ImageLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        const sim::StatusOr<sim::ElfImage> image =
            sim::ElfImage::load(velquarin_test::firmwarePath(), sim::Cpu::kFlashBase, sim::Cpu::kFlashSize);
        ASSERT_TRUE(image.isOk()) << image.message();
        // Keeps the segment that starts at the flash base. If there is none, flash_ stays empty
        // and the size check below stops the test before word() can index it.
        for (const sim::ElfImage::Segment& segment : image->segments()) {
            if (segment.address == sim::Cpu::kFlashBase) {
                flash_ = segment.bytes;
            }
        }
        ASSERT_GE(flash_.size(), 67u * 4);
    }

    // Valid for index 0 to 66, which SetUp's size check guarantees. The copy takes the bytes in
    // host order, so it relies on a little-endian host.
    uint32_t word(unsigned index) const
    {
        uint32_t value = 0;
        std::memcpy(&value, &flash_[4 * index], 4);
        return value;
    }

    ImageFile file_{velquarin_test::firmwarePath()};
    std::vector<uint8_t> flash_;
};

TEST_F(ImageLayout, VectorTableStartsFlashWithStackPointerAndResetEntry)
{
    EXPECT_EQ(file_.symbol("g_pfnVectors"), 0x08000000u);
    EXPECT_EQ(file_.section(".isr_vector").address, 0x08000000u);
    EXPECT_EQ(file_.section(".isr_vector").size, 67u * 4);
    EXPECT_EQ(word(0), 0x20005000u);
    EXPECT_EQ(file_.symbol("_estack"), 0x20005000u);
    // At reset the core takes its stack pointer from word 0 and its entry from word 1. Bit 0 set
    // in a handler word selects Thumb state; the OR makes the comparison hold whether or not the
    // symbol value carries that bit.
    EXPECT_EQ(word(1), file_.symbol("Reset_Handler") | 1);
}

TEST_F(ImageLayout, HandlerWordsHoldTheFourHandlersAndDefaultHandlerElsewhere)
{
    // A word's index is the interrupt number plus 16: TIM2 is interrupt 28, hence word 44.
    const std::map<unsigned, std::string> own = {
        {22, "EXTI0_IRQHandler"}, {44, "TIM2_IRQHandler"}, {47, "I2C1_EV_IRQHandler"}, {48, "I2C1_ER_IRQHandler"}};
    const std::set<unsigned> reserved = {7, 8, 9, 10, 13, 59, 60, 61, 62, 63, 64, 65};
    const uint32_t fallback = file_.symbol("Default_Handler") | 1;
    for (unsigned w = 2; w <= 65; w++) {
        if (reserved.count(w) != 0) {
            EXPECT_EQ(word(w), 0u) << "word " << w;
        } else if (own.count(w) != 0) {
            EXPECT_EQ(word(w), file_.symbol(own.at(w)) | 1) << "word " << w;
            // Catches a handler name that merely resolves to Default_Handler, which the check
            // above would accept.
            EXPECT_NE(word(w), fallback) << "word " << w;
        } else {
            EXPECT_EQ(word(w), fallback) << "word " << w;
        }
    }
    EXPECT_EQ(word(66), 0xF108F85Fu);
}

TEST_F(ImageLayout, RamLayoutIsWordAligned)
{
    EXPECT_EQ(file_.symbol("_sdata"), 0x20000000u);
    // .bss begins exactly where .data ends, with no gap between them.
    EXPECT_EQ(file_.symbol("_sbss"), file_.symbol("_edata"));
    for (const char* name : {"_sdata", "_edata", "_sbss", "_ebss", "_sidata"}) {
        EXPECT_EQ(file_.symbol(name) % 4, 0u) << name;
    }
    EXPECT_EQ(file_.section(".data").address % 4, 0u);
    EXPECT_EQ(file_.section(".bss").address % 4, 0u);
    // The initial image of .data follows the constructor and destructor tables in flash.
    uint64_t tablesEnd = 0;
    // Either table may be absent, so the end is the highest one among those present. With neither,
    // tablesEnd stays 0 and the comparison below fails.
    for (const char* table : {".init_array", ".fini_array"}) {
        if (file_.hasSection(table)) {
            tablesEnd = std::max(tablesEnd, file_.section(table).address + file_.section(table).size);
        }
    }
    EXPECT_EQ(file_.symbol("_sidata"), tablesEnd);
}

TEST_F(ImageLayout, ReservesNoHeapAndLinksNoAllocator)
{
    EXPECT_EQ(file_.symbol("_Min_Heap_Size"), 0u);
    EXPECT_EQ(file_.symbol("_Min_Stack_Size"), 0x400u);
    // The last two names are the mangled operator new(unsigned int) and operator delete(void*), so
    // C++ allocation is covered as well.
    for (const char* name : {"malloc", "_malloc_r", "free", "_free_r", "calloc", "realloc", "_sbrk", "_sbrk_r",
                             "__malloc_av_", "_Znwj", "_ZdlPv"}) {
        EXPECT_FALSE(file_.has(name)) << name << " is linked";
    }
}

// Word 66 executed from a copy of the table at the start of SRAM (boot from
// SRAM) loads PC from word 1 of that copy and so reaches the reset entry.
TEST(BootRam, WordSixtySixLeadsToTheResetEntry)
{
    auto board = velquarin_test::bootToMain();
    std::vector<uint8_t> table(67 * 4);
    ASSERT_TRUE(board->cpu().readMemory(0x08000000, table.data(), table.size()));
    // This overwrites the firmware's .data, which also starts at 0x20000000. That does not matter
    // here, as the run ends on reaching the reset entry.
    board->writeBytes(0x20000000, table);
    // The word lies at offset 264, where a Thumb instruction reads PC as 268; word 1 is at offset
    // 4, 264 below that. Bit 0 keeps the core in Thumb state.
    board->cpu().setReg(UC_ARM_REG_PC, (0x20000000 + 66 * 4) | 1);
    const sim::Board::Outcome outcome = board->runUntil("Reset_Handler", sim::fromMicroseconds(10));
    EXPECT_EQ(outcome.end, sim::Board::End::Breakpoint) << outcome.message;
}

// An enabled interrupt whose word holds Default_Handler stops the firmware
// for good in that handler's loop.
TEST(DefaultHandler, CatchesAnEnabledInterruptWithoutHandlerForGood)
{
    auto board = velquarin_test::bootToMain();
    // The second enable register covers interrupts 32 to 63, so USART1, number 37, is bit 5.
    // Setting it pending by software needs no activity from the USART itself.
    board->nvic().busWrite(0x004, 4, 1u << (37 - 32));  // ISER1: USART1
    board->nvic().busWrite(0x104, 4, 1u << (37 - 32));  // ISPR1
    const sim::Board::Outcome outcome = board->runFor(sim::fromMilliseconds(10));
    EXPECT_EQ(outcome.end, sim::Board::End::Fault);
    EXPECT_NE(outcome.message.find("stuck in Default_Handler"), std::string::npos) << outcome.message;
    // Exception number = interrupt number + 16: 37 + 16 = 53.
    EXPECT_NE(outcome.message.find("exception 53"), std::string::npos) << outcome.message;
}

}  // namespace
