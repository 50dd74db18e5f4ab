// One feed text through the whole display path: decode, apply to a store that
// lives across inputs (as the program's does), select every tab's rows and
// compose a frame into a small buffer (also with the alerts pane, an order by
// a column and the first row's box). Checked: the store changes exactly as
// the decoded message says (nothing on a failed decode); no cell of any frame
// holds a control character or invalid UTF-8, so no feed byte can reach the
// terminal as a control sequence; wide characters keep their continuation
// cells; every tab's window agrees with its row count; a text parsed in
// pieces gives the whole text's message, or fails as it does.
#include <unistr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "fuzz_check.hpp"
#include "market/schema.hpp"
#include "market/store.hpp"
#include "tui/buffer.hpp"
#include "ui/frame.hpp"
#include "ui/keys.hpp"
#include "views/tabs.hpp"

namespace {

using namespace scanner;

// Rows kept across inputs before the store is emptied, so that composing
// stays fast enough to explore.
constexpr std::size_t MAX_KEPT_ROWS = 2000;

bool is_safe_symbol(std::string_view symbol) {
    if (u8_check(reinterpret_cast<const std::uint8_t*>(symbol.data()), symbol.size()) != nullptr)
        return false;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        const auto byte = static_cast<unsigned char>(symbol[i]);
        if (byte < 0x20 || byte == 0x7f) return false;
        if (byte == 0xc2 && i + 1 < symbol.size() && static_cast<unsigned char>(symbol[i + 1]) < 0xa0)
            return false;
    }
    return true;
}

void check_cells(const tui::Buffer& buffer, tui::Rect area) {
    for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
        for (std::uint16_t x = area.x; x < area.right(); ++x) {
            const std::string_view symbol = buffer.at(x, y).symbol;
            if (symbol.empty()) {
                // A continuation cell: the second half of a wide character.
                FUZZ_CHECK(x > 0 && tui::display_width(buffer.at(x - 1, y).symbol) == 2);
                continue;
            }
            FUZZ_CHECK(is_safe_symbol(symbol));
        }
    }
}

void check_applied(const market::MarketStore& store, const market::DecodeResult& decoded,
                   std::size_t rows_before, std::size_t after_hours_before) {
    // Every row is found under its own symbol, and the numbers beside it are its own.
    const market::RowTable& table = store.rows_by_symbol;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const market::SymbolRow& row = table.rows()[i];
        FUZZ_CHECK(table.find(row.sym) == &row);
        const market::RowNumbers& numbers = table.numbers()[i];
        const market::RowNumbers own = market::numbers_of(row);
        FUZZ_CHECK(numbers.vol == own.vol && numbers.hodc == own.hodc && numbers.tc == own.tc);
        FUZZ_CHECK((numbers.sector_group != market::NO_SECTOR_GROUP) == (row.chg && row.sector));
        if (numbers.sector_group != market::NO_SECTOR_GROUP) {
            FUZZ_CHECK(table.sector_text(numbers.sector_group) == *row.sector);
        }
    }
    if (!decoded || std::holds_alternative<market::Ping>(*decoded)) {
        FUZZ_CHECK(store.rows_by_symbol.size() == rows_before);
        FUZZ_CHECK(store.after_hours.size() == after_hours_before);
        return;
    }
    if (const auto* gainers = std::get_if<market::AfterHoursGainers>(&*decoded)) {
        FUZZ_CHECK(store.after_hours == gainers->symbols);
        return;
    }
    const bool snapshot = std::holds_alternative<market::Snapshot>(*decoded);
    const auto& rows =
        snapshot ? std::get<market::Snapshot>(*decoded).symbols : std::get<market::Update>(*decoded).symbols;
    std::unordered_map<std::string, const market::SymbolRow*> last_given;
    for (const market::SymbolRow& row : rows) last_given[row.sym] = &row;
    if (snapshot) FUZZ_CHECK(store.rows_by_symbol.size() == last_given.size());
    for (const auto& [sym, row] : last_given) {
        const market::SymbolRow* found = store.rows_by_symbol.find(sym);
        FUZZ_CHECK(found != nullptr && *found == *row);
    }
}

// A tab's window: within the list it is a window of, as long as asked for or
// running to the list's end, and never empty while the list is not.
void check_window(const views::TabWindow& window, std::size_t total, std::size_t asked) {
    std::visit(
        [&](const auto& rows) {
            FUZZ_CHECK(rows.total == total);
            FUZZ_CHECK(rows.rows.size() <= asked);
            if (total == 0) {
                FUZZ_CHECK(rows.rows.empty());
                return;
            }
            FUZZ_CHECK(rows.first < total);
            FUZZ_CHECK(rows.rows.size() == std::min(asked, total - rows.first));
            for (const auto* row : rows.rows) FUZZ_CHECK(row != nullptr);
        },
        window);
}

}  // namespace

// Drawing allocates a string per painted cell: a small quarantine and no
// fill of fresh allocations keep the sanitizer from dominating the run time.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32:max_malloc_fill_size=0"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept across inputs like the program keeps them: a parser is costly to
    // make afresh for every small text.
    static market::SharedStore store(8);
    static market::Decoder decoder;
    static market::MessageApplier applier(store);
    static tui::Buffer buffer(52, 15);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const market::DecodeResult decoded = decoder.decode(text);
    // A text parsed in pieces (cut at every comma, or at about 40 bytes)
    // gives the message the whole text gives, or fails as it does.
    static market::Decoder in_pieces[] = {
        market::Decoder(market::DecoderTuning{.whole_text_limit = 0, .piece_bytes = 0}),
        market::Decoder(market::DecoderTuning{.whole_text_limit = 0, .piece_bytes = 40}),
    };
    const market::DecodeResult pieces = in_pieces[size % 2].decode(text);
    FUZZ_CHECK(pieces.has_value() == decoded.has_value());
    FUZZ_CHECK(!pieces || *pieces == *decoded);
    std::size_t rows_before = 0;
    std::size_t after_hours_before = 0;
    {
        const market::StoreLock lock = store.lock();
        rows_before = lock->rows_by_symbol.size();
        after_hours_before = lock->after_hours.size();
    }
    applier.apply(std::string(text));

    const market::StoreLock lock = store.lock();
    check_applied(*lock, decoded, rows_before, after_hours_before);
    // Vary the view by the input so that searching and scrolling are composed too.
    lock->view.search_text = size % 3 == 0 ? std::string(text.substr(size / 2, 2)) : std::string();
    lock->view.scroll = size % 7;
    // The whole frame once, on a tab the input picks, and the body of the
    // after-hours tab (its own columns and rows) when that was not the one.
    // Every tab's list is selected and checked; drawing the other symbol tabs
    // would draw the same rows with the same columns again, at a third of the
    // speed.
    const std::size_t picked = size % views::TAB_COUNT;
    lock->view.tab = picked;
    ui::compose_frame(*lock, buffer);
    check_cells(buffer, buffer.area());
    if (picked != views::AFTER_HOURS_TAB) {
        const tui::Rect body{0, ui::HEADER_HEIGHT, buffer.width(),
                             static_cast<std::uint16_t>(buffer.height() - ui::HEADER_HEIGHT)};
        lock->view.tab = views::AFTER_HOURS_TAB;
        ui::draw_body(*lock, body, buffer);
        check_cells(buffer, body);
    }
    // The same tab with all a user may ask for beyond it: the alerts pane,
    // an order by a column the input picks, the first row's box.
    lock->view.tab = picked;
    lock->view.choices.alerts_shown = true;
    lock->view.choices.orders[picked] = {static_cast<std::uint8_t>(size % 11), size % 2 == 0};
    ui::handle_key(tui::KeyEvent{.code = tui::KeyCode::Enter}, *lock, buffer.height());
    ui::compose_frame(*lock, buffer);
    check_cells(buffer, buffer.area());
    check_window(views::tab_window(*lock, lock->view.scroll, buffer.height()), views::tab_row_count(*lock),
                 buffer.height());
    lock->view.choices = {};
    for (std::size_t tab = 0; tab < views::TAB_COUNT; ++tab) {
        lock->view.tab = tab;
        check_window(views::tab_window(*lock, lock->view.scroll, buffer.height()),
                     views::tab_row_count(*lock), buffer.height());
    }
    if (lock->rows_by_symbol.size() > MAX_KEPT_ROWS) lock->rows_by_symbol.clear();
    return 0;
}
