/*
 * Builds and draws the box that shows one symbol's fields, a line for each. The view state holds
 * just the symbol; the row is looked up again on every draw, in the after-hours list or the symbol
 * table depending on the current tab, so the values follow the store. The row becomes a list of
 * label, text and style, which is then aligned into two columns and passed to render_text_box.
 */
#include "ui/row_box.hpp"

#include <algorithm>
#include <optional>

#include "ui/formats.hpp"
#include "ui/styles.hpp"
#include "ui/text_box.hpp"
#include "views/tabs.hpp"

namespace scanner::ui {
namespace {

using market::AhRow;
using market::SymbolRow;

constexpr tui::Style LABEL_STYLE = DARK_GRAY;
constexpr tui::Style TITLE_STYLE = WHITE.with_bold();
constexpr std::string_view NO_VALUE = "-";
// Blank columns after the widest field name.
constexpr std::size_t LABEL_GAP = 2;
// Most bytes of a feed text the box takes: more than any screen line holds
// (a few bytes per column), so a hostile 10,000-character name costs a frame
// no more than a long real one.
constexpr std::size_t TEXT_BYTES = 1024;

// The label is a view and must point at text that outlives the field, as the literals below do;
// the value is owned.
struct Field {
    std::string_view label;
    std::string value;
    tui::Style style;
};

// Cuts on a character boundary, so the result can be a few bytes short of the limit.
std::string shown_text(std::string_view text) {
    if (text.size() <= TEXT_BYTES) return std::string(text);
    // text[end] is the first byte dropped. If it continues a character, the cut moves back to that
    // character's start: one occupying bytes 1023 to 1025 is left out whole, and 1023 bytes
    // remain.
    std::size_t end = TEXT_BYTES;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

Field text_field(std::string_view label, const std::optional<std::string>& text) {
    if (!text) return {label, std::string(NO_VALUE), DARK_GRAY};
    return {label, shown_text(*text), PLAIN};
}

// The style is taken from the optional itself, so direction_style also picks the colour of a
// missing value.
Field percent_field(std::string_view label, const std::optional<double>& value) {
    return {label, value ? format_percent(*value) : std::string(NO_VALUE), direction_style(value)};
}

// The order here is the order on screen. Optional values are tested before they are read, and RVol
// turns cyan from 2.0 upwards.
std::vector<Field> symbol_fields(const SymbolRow& row) {
    return {
        {"Symbol", shown_text(row.sym), WHITE.with_bold()},
        text_field("Name", row.name),
        {"Last", format_price(row.last), PLAIN},
        percent_field("Chg%", row.chg),
        {"Vol", format_count(row.vol), PLAIN},
        {"RVol", row.rvol ? format_ratio(*row.rvol) : std::string(NO_VALUE),
         !row.rvol ? DARK_GRAY : (*row.rvol >= 2.0 ? CYAN : WHITE)},
        {"Float", row.share_float ? format_count(*row.share_float) : std::string(NO_VALUE),
         row.share_float ? PLAIN : DARK_GRAY},
        percent_field("Gap%", row.gap),
        {"HOD", format_price(row.hod), PLAIN},
        {"HOD#", std::to_string(row.hodc), row.hodc == 0 ? DARK_GRAY : YELLOW},
        {"$Vol", format_dollars(row.dvol), PLAIN},
        {"Mkt cap", row.mcap ? format_dollars(*row.mcap) : std::string(NO_VALUE),
         row.mcap ? PLAIN : DARK_GRAY},
        text_field("Sector", row.sector),
        {"Activity", std::to_string(row.tc), PLAIN},
        {"VPM", format_count(row.vpm), PLAIN},
    };
}

std::vector<Field> after_hours_fields(const AhRow& row) {
    return {
        {"Symbol", shown_text(row.sym), WHITE.with_bold()},
        text_field("Name", row.name),
        {"Last", format_price(row.last), PLAIN},
        {"Prev", format_price(row.prev), DARK_GRAY},
        percent_field("Chg%", row.chg),
        {"Vol", format_count(row.vol), PLAIN},
        {"$Vol", format_dollars(row.dvol), PLAIN},
    };
}

// The tab's source decides where to look, since the two kinds of row carry different fields. An
// empty result means the symbol is not held there, for instance because its row went away while
// the box was open.
std::vector<Field> fields_of(const market::MarketStore& store, const std::string& sym) {
    if (views::tab_spec(store.view.tab).source == views::RowSource::AfterHours) {
        const auto found = std::find_if(store.after_hours.begin(), store.after_hours.end(),
                                        [&](const AhRow& row) { return row.sym == sym; });
        if (found != store.after_hours.end()) return after_hours_fields(*found);
        return {};
    }
    if (const SymbolRow* row = store.rows_by_symbol.find(sym)) return symbol_fields(*row);
    return {};
}

}  // namespace

std::vector<tui::Line> row_box_lines(const market::MarketStore& store, const std::string& sym) {
    const std::vector<Field> fields = fields_of(store, sym);
    if (fields.empty()) return {{{std::string(ROW_BOX_NO_ROW), DARK_GRAY}}};
    std::size_t label_width = 0;
    // Counts bytes, which equal columns as long as the labels stay plain ASCII.
    for (const Field& field : fields) label_width = std::max(label_width, field.label.size());
    std::vector<tui::Line> lines;
    lines.reserve(fields.size());
    for (const Field& field : fields) {
        std::string label(field.label);
        // Among the symbol fields "Activity" is widest with 8, so values start after 10 columns
        // and "Vol" is followed by 7 blanks.
        label.append(label_width - field.label.size() + LABEL_GAP, ' ');
        lines.push_back({{std::move(label), LABEL_STYLE}, {field.value, field.style}});
    }
    return lines;
}

// Does nothing while no symbol is set, so it may be called whether or not the box is open.
void render_row_box(const market::MarketStore& store, tui::Rect preferred, tui::Rect screen,
                    tui::Buffer& buffer) {
    const std::optional<std::string>& sym = store.view.choices.row_box_sym;
    if (!sym) return;
    const std::vector<tui::Line> lines = row_box_lines(store, *sym);
    // The title comes from the stored symbol and not from the row, so it still names the symbol
    // when no row is found.
    const tui::Line title{{" " + shown_text(*sym) + " ", TITLE_STYLE}};
    const tui::Line note{{std::string(BOX_CLOSE_NOTE), DARK_GRAY}};
    // No wider than the screen: a long name is cut at the box's edge.
    render_text_box(preferred, screen, title, note, lines, buffer);
}

}  // namespace scanner::ui
