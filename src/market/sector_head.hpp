// Sector heads: the first bytes of each row's sector copied into the row when
// a message is applied (outside the store's lock), for the header's grouping
// by sector.
#pragma once

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>

#include "market/schema.hpp"

namespace scanner::market {

// The head of a sector text: its first SectorHead::BYTES bytes, zero-padded,
// and its length.
inline SectorHead sector_head_of(std::string_view sector) {
    SectorHead head;
    std::copy_n(sector.begin(), std::min(sector.size(), SectorHead::BYTES), head.bytes.begin());
    head.size =
        sector.size() <= SectorHead::BYTES ? static_cast<std::uint8_t>(sector.size()) : SectorHead::LONGER;
    head.present = true;
    head.filled = true;
    return head;
}

// Fills the sector head of every symbol row of a message.
inline void fill_sector_heads(WsMessage& message) {
    std::visit(
        [](auto& payload) {
            using Kind = std::remove_cvref_t<decltype(payload)>;
            if constexpr (std::is_same_v<Kind, Snapshot> || std::is_same_v<Kind, Update>) {
                for (SymbolRow& row : payload.symbols) {
                    row.sector_head = row.sector ? sector_head_of(*row.sector) : SectorHead{.filled = true};
                }
            }
        },
        message);
}

}  // namespace scanner::market
