// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/windows/WindowSettings.h"

#include <QAction>
#include <QSettings>

#include "ui/Catalog.h"

namespace quendrel {

WindowSettings WindowSettings::Load()
{
    const QSettings settings;
    WindowSettings loaded;
    loaded.mergeFormats = settings.value(kMergeFormatsSetting, false).toBool();
    loaded.compact = settings.value(kCompactSetting, false).toBool();
    return loaded;
}

void WindowSettings::Save() const
{
    QSettings settings;
    settings.setValue(kMergeFormatsSetting, mergeFormats);
    settings.setValue(kCompactSetting, compact);
}

CleaningOptions WindowSettings::Options() const
{
    CleaningOptions options;
    options.mergeFormats = mergeFormats;
    options.compact = compact;
    return options;
}

WindowSettingsMenu::WindowSettingsMenu(QWidget* parent)
    : QMenu(QString::fromStdU16String(text::WindowSettings()), parent)
    , mergeFormats_(addAction(QString::fromStdU16String(text::MergeFormatsSetting())))
    , compact_(addAction(QString::fromStdU16String(text::CompactSetting())))
{
    setObjectName("WindowSettings");
    mergeFormats_->setObjectName("MergeFormats");
    compact_->setObjectName("Compact");
    for (QAction* action : {mergeFormats_, compact_}) {
        action->setCheckable(true);
        connect(action, &QAction::toggled, this, [this] { SaveChecked(); });
    }
    Reload();
}

void WindowSettingsMenu::showEvent(QShowEvent* event)
{
    Reload();
    QMenu::showEvent(event);
}

void WindowSettingsMenu::Reload()
{
    const WindowSettings settings = WindowSettings::Load();
    const QSignalBlocker mergeBlocker(mergeFormats_);
    const QSignalBlocker compactBlocker(compact_);
    mergeFormats_->setChecked(settings.mergeFormats);
    compact_->setChecked(settings.compact);
}

void WindowSettingsMenu::SaveChecked() const
{
    WindowSettings settings;
    settings.mergeFormats = mergeFormats_->isChecked();
    settings.compact = compact_->isChecked();
    settings.Save();
}

} // namespace quendrel
