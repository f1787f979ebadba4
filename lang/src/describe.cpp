// The brick's command table as an editor shows it: rows, fields and ranges by mnemonic.
#include <algorithm>
#include <map>

#include "blt.h"
#include "lang.h"

namespace lang {

RowInfo DescribeRow(int32_t row) {
    RowInfo info;
    // Valid rows run from 0 to commandCount - 1. For any other row the caller gets the RowInfo
    // just as it was default-constructed, not an error.
    if (row < 0 || static_cast<uint32_t>(row) >= pvimboblt->commandCount) return info;
    const BltCommand& command = *pvimboblt->commands[row];
    info.row = row;
    info.longName = command.name;
    info.mnemonic = command.mnemonic;
    info.modes = command.modes;
    info.opcode = command.opcode;
    info.length = command.length;
    info.replySize = command.replySize;
    // Parameter 0 is left out, so fields[0] is params[1], and a row with fewer than two parameters
    // has no fields.
    for (uint32_t p = 1; p < command.paramCount; ++p) {
        const BltParameter& field = *command.params[p];
        FieldInfo f;
        f.name = field.name;
        f.sourceSelector = (field.flags & BLT_PARAM_SOURCE) != 0;
        // Either flag sets relative, so the result doesn't tell the signed form from the other.
        f.relative = (field.flags & (BLT_PARAM_RELATIVE | BLT_PARAM_SIGNED_RELATIVE)) != 0;
        f.width = static_cast<int32_t>(field.width);
        f.bitOffset = static_cast<int32_t>(field.bitOffset);
        for (int32_t r = 0; r < field.rangeCount; ++r) {
            const BltRange& range = *field.ranges[r];
            f.ranges.push_back({range.name, range.source, range.min, range.max});
        }
        info.fields.push_back(std::move(f));
    }
    return info;
}

// The comparison is exact, and a mnemonic may have several rows, which come back in table order.
// An unknown one gives an empty vector.
std::vector<RowInfo> Describe(std::string_view mnemonic) {
    std::vector<RowInfo> rows;
    for (uint32_t r = 0; r < pvimboblt->commandCount; ++r) {
        if (mnemonic == pvimboblt->commands[r]->mnemonic) rows.push_back(DescribeRow(static_cast<int32_t>(r)));
    }
    return rows;
}

std::vector<std::string> Mnemonics() {
    std::vector<std::string> mnemonics;
    for (uint32_t r = 0; r < pvimboblt->commandCount; ++r) {
        const std::string mnemonic = pvimboblt->commands[r]->mnemonic;
        // A mnemonic with several rows is listed once, at the place of its first row.
        if (std::find(mnemonics.begin(), mnemonics.end(), mnemonic) == mnemonics.end()) mnemonics.push_back(mnemonic);
    }
    return mnemonics;
}

std::vector<SourceInfo> Sources() {
    // The ordered map makes the result ascend by source number, while the names under each source
    // keep the order in which the table first uses them.
    std::map<int32_t, std::vector<std::string>> bySource;
    for (uint32_t r = 0; r < pvimboblt->commandCount; ++r) {
        const BltCommand& command = *pvimboblt->commands[r];
        // This starts at parameter 0, unlike DescribeRow, so ranges there count as well.
        for (uint32_t p = 0; p < command.paramCount; ++p) {
            const BltParameter& field = *command.params[p];
            for (int32_t i = 0; i < field.rangeCount; ++i) {
                const BltRange& range = *field.ranges[i];
                // Skipped before the lookup, because bySource[...] would create an entry for it.
                if (range.source == BLT_SOURCE_NONE) continue;
                std::vector<std::string>& names = bySource[range.source];
                if (std::find(names.begin(), names.end(), range.name) == names.end()) names.emplace_back(range.name);
            }
        }
    }
    std::vector<SourceInfo> sources;
    for (auto& [source, names] : bySource) sources.push_back({source, std::move(names)});
    return sources;
}

}  // namespace lang
