// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>

namespace quendrel {

// The program's icon, from the images built into the program (the installed
// theme icon is preferred where the desktop has one).
QIcon ProgramIcon();

} // namespace quendrel
