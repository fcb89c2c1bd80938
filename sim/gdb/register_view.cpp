#include "sim/gdb/register_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "sim/chip/stm32f103.h"

namespace sim::gdb {

namespace {

struct ModelledBlock {
    std::string name;
    uint32_t base;
    Peripheral* model;
    std::optional<ClockGate> gate;
};

// The chip's table, then the core's blocks.
std::vector<ModelledBlock> modelledBlocks(Board& board)
{
    std::vector<ModelledBlock> blocks;
    for (const Block& row : stm32f103::blocks()) {
        if (Peripheral* model = board.modelOf(row.name)) {
            blocks.push_back(ModelledBlock{row.name, row.base, model, row.gate});
        }
    }
    blocks.push_back(ModelledBlock{"NVIC", Nvic::kBase, &board.nvic(), std::nullopt});
    blocks.push_back(ModelledBlock{"SCB", Scb::kBase, &board.scb(), std::nullopt});
    blocks.push_back(ModelledBlock{"SysTick", SysTick::kBase, &board.sysTick(), std::nullopt});
    blocks.push_back(ModelledBlock{"DWT", Dwt::kBase, &board.dwt(), std::nullopt});
    return blocks;
}

bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// A one-bit field by its name when set; a wider one as NAME=value, in hex
// when it is an address or an identifier rather than a count.
std::string decode(const RegisterSpec& r, uint32_t value)
{
    std::string text;
    for (const FieldSpec& f : r.fields) {
        const uint32_t field = (value & f.mask()) >> f.lsb;
        char part[64];
        if (f.width == 1) {
            if (field == 0) {
                continue;
            }
            std::snprintf(part, sizeof part, " %s", f.name);
        } else if (f.width > 16) {
            std::snprintf(part, sizeof part, " %s=0x%x", f.name, field);
        } else {
            std::snprintf(part, sizeof part, " %s=%u", f.name, field);
        }
        text += part;
    }
    return text;
}

}  // namespace

std::string modelledBlockNames(Board& board)
{
    std::string names;
    for (const ModelledBlock& block : modelledBlocks(board)) {
        names += (names.empty() ? "" : " ") + block.name;
    }
    return names;
}

StatusOr<std::string> describeBlock(Board& board, const std::string& name)
{
    const std::vector<ModelledBlock> blocks = modelledBlocks(board);
    const auto found =
        std::find_if(blocks.begin(), blocks.end(), [&](const ModelledBlock& b) { return sameName(b.name, name); });
    if (found == blocks.end()) {
        return Status::error("no modelled block '" + name + "'; the blocks are: " + modelledBlockNames(board));
    }
    const bool clocked = !found->gate || board.rcc().clockEnabled(*found->gate);
    char line[200];
    std::snprintf(line, sizeof line, "%s at 0x%08x%s\n", found->name.c_str(), found->base,
                  clocked ? "" : ", RCC clock off: the firmware reads 0 (the model's state below)");
    std::string text = line;
    const std::vector<RegisterSpec> layout = found->model->declaredRegisters();
    size_t nameWidth = 0;
    for (const RegisterSpec& r : layout) {
        nameWidth = std::max(nameWidth, std::string(r.reg.name).size());
    }
    for (const RegisterSpec& r : layout) {
        unsigned msb = 0;
        for (const FieldSpec& f : r.fields) {
            msb = std::max(msb, f.lsb + f.width);
        }
        const uint32_t value = found->model->debuggerRead(r.reg.offset);
        std::snprintf(line, sizeof line, "  %-*s 0x%08x = 0x%0*x", static_cast<int>(nameWidth), r.reg.name,
                      found->base + r.reg.offset, msb > 16 ? 8 : 4, value);
        text += line + decode(r, value) + "\n";
    }
    return text;
}

}  // namespace sim::gdb
