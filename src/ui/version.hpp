// The program's version text, shown by the version option and in the header.
#pragma once

#include <string_view>

namespace scanner::ui {

inline constexpr std::string_view VERSION_TEXT = "0.9.338 (198c1037)";

}  // namespace scanner::ui
