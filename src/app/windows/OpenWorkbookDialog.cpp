#include "app/windows/OpenWorkbookDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include "app/windows/GuiThread.h"

namespace quendrel {

namespace {

QList<QUrl> StandardPlaces()
{
    QList<QUrl> places;
    for (const auto location : {QStandardPaths::HomeLocation, QStandardPaths::DesktopLocation,
                                QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        const QUrl url = QUrl::fromLocalFile(path);
        if (!path.isEmpty() && QDir(path).exists() && !places.contains(url))
            places << url;
    }
    places << QUrl::fromLocalFile(QDir::rootPath());
    return places;
}

QString StartFolder()
{
    const QString remembered = QSettings().value(kLastFolderSetting).toString();
    if (!remembered.isEmpty() && QDir(remembered).exists())
        return remembered;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).exists() ? documents : QDir::homePath();
}

std::vector<std::string> ShowDialog(const std::string& nameFilter, QFileDialog::FileMode mode)
{
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setObjectName("OpenWorkbookDialog");
    dialog.setFileMode(mode);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog looks and behaves the same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    QStringList filters = QString::fromStdString(nameFilter).split(QStringLiteral(";;"));
    filters << QStringLiteral("All files (*)");
    dialog.setNameFilters(filters);
    dialog.setSidebarUrls(StandardPlaces());
    dialog.setDirectory(StartFolder());
    std::vector<std::string> chosen;
    if (dialog.exec() != QDialog::Accepted)
        return chosen;
    for (const QString& file : dialog.selectedFiles()) {
        const QFileInfo info(file);
        chosen.push_back(QDir::cleanPath(info.absoluteFilePath()).toStdString());
        QSettings().setValue(kLastFolderSetting, info.absolutePath());
    }
    return chosen;
}

} // namespace

std::optional<std::string> OpenWorkbookDialog(const std::string& nameFilter)
{
    std::vector<std::string> chosen;
    RunOnGuiThread([&] { chosen = ShowDialog(nameFilter, QFileDialog::ExistingFile); });
    if (chosen.empty())
        return std::nullopt;
    return chosen.front();
}

std::optional<std::vector<std::string>> OpenWorkbooksDialog(const std::string& nameFilter)
{
    std::vector<std::string> chosen;
    RunOnGuiThread([&] { chosen = ShowDialog(nameFilter, QFileDialog::ExistingFiles); });
    if (chosen.empty())
        return std::nullopt;
    return chosen;
}

} // namespace quendrel
