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

std::optional<std::string> ShowDialog(const std::string& nameFilter)
{
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setObjectName("OpenWorkbookDialog");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog looks and behaves the same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    QStringList filters = QString::fromStdString(nameFilter).split(QStringLiteral(";;"));
    filters << QStringLiteral("All files (*)");
    dialog.setNameFilters(filters);
    dialog.setSidebarUrls(StandardPlaces());
    dialog.setDirectory(StartFolder());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QFileInfo chosen(dialog.selectedFiles().first());
    QSettings().setValue(kLastFolderSetting, chosen.absolutePath());
    return QDir::cleanPath(chosen.absoluteFilePath()).toStdString();
}

} // namespace

std::optional<std::string> OpenWorkbookDialog(const std::string& nameFilter)
{
    std::optional<std::string> answer;
    RunOnGuiThread([&] { answer = ShowDialog(nameFilter); });
    return answer;
}

} // namespace quendrel
