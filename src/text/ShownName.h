// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace quendrel::text {

// `name` as a line may show it: as it is when it is printable UTF-8, else
// quoted the way GNU ls's shell-escape style does ('...' with $'\n' for what
// cannot be printed), so that no name can make a line of its own or pass for
// another, and a shell given the shown form gets the name back.
[[nodiscard]] std::string ShownName(std::string_view name);

} // namespace quendrel::text
