// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/windows/ProgramIcon.h"

namespace quendrel {

QIcon ProgramIcon()
{
    QIcon bundled;
    for (const int size : {48, 128})
        bundled.addFile(QStringLiteral(":/quendrel/icons/quendrel-%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QStringLiteral("quendrel"), bundled);
}

} // namespace quendrel
