#include "Tesvano/Settings/Backup/BackupFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLayout>
#include <QListView>
#include <QSplitter>
#include <QStandardPaths>
#include <QTreeView>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "Tesvano/Settings/Components/ScreenFit.h"

namespace tesvano {

namespace {

struct Seam {
    bool armed = false;
    std::optional<QString> answer;
    std::optional<BackupFileDialog::Request> last;
};

Seam& seam() {
    static Seam shared;
    return shared;
}

// Where the chooser opens: the folder of the last backup saved or opened, else Documents.
QString& lastFolder() {
    static QString folder;
    return folder;
}

QString startFolder() {
    if (!lastFolder().isEmpty() && QFileInfo(lastFolder()).isDir()) {
        return lastFolder();
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// Widens the chooser, within the work area, by what its columns lack. The splitter shares
// the added width between the places and the files, so it is measured again.
void widenForColumns(QFileDialog& dialog, QTreeView* view) {
    const int room = ScreenFit::room(&dialog, dialog.parentWidget()).width();
    for (int tries = 0; tries < 4; ++tries) {
        const int lacking = view->header()->length() - view->viewport()->width();
        if (lacking <= 0 || dialog.width() >= room) {
            return;
        }
        dialog.resize(std::min(dialog.width() + lacking, room), dialog.height());
        dialog.layout()->activate();
    }
}

// The places beside the files (Computer, the home folder) as wide as their names.
void widenPlaces(QFileDialog& dialog) {
    auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
    if (places == nullptr || splitter == nullptr) {
        return;
    }
    QList<int> sizes = splitter->sizes();
    const int needed = places->sizeHintForColumn(0) + 2 * places->frameWidth() + 4;
    if (sizes.size() != 2 || sizes[0] >= needed) {
        return;
    }
    dialog.resize(dialog.width() + needed - sizes[0], dialog.height());
    dialog.layout()->activate();
    sizes[0] = needed;
    splitter->setSizes(sizes);
}

}  // namespace

void BackupFileDialog::fitColumns(QFileDialog& dialog) {
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) {
        return;  // the desktop's own chooser
    }
    // Qt's own chooser sizes its columns for English titles and dates; in longer languages the
    // titles and the folder's types and dates are cut. Each column beside the names is made as
    // wide as its title now and as its texts once the folder is read, and the chooser as wide
    // as the columns then need.
    QHeaderView* header = view->header();
    for (int column = 1; column < header->count(); ++column) {
        header->resizeSection(
            column, std::max(header->sectionSize(column), header->sectionSizeHint(column)));
    }
    dialog.resize(dialog.sizeHint());
    dialog.layout()->activate();
    widenPlaces(dialog);
    widenForColumns(dialog, view);
    auto* files = dialog.findChild<QFileSystemModel*>();
    if (files == nullptr) {
        return;
    }
    // The folder's rows arrive from Qt's reading thread after the chooser is shown; the
    // columns grow with them until the user goes to another folder.
    const auto grow = [&dialog, view, header] {
        for (int column = 1; column < header->count(); ++column) {
            const int now = header->sectionSize(column);
            view->resizeColumnToContents(column);
            header->resizeSection(column, std::max(now, header->sectionSize(column)));
        }
        widenForColumns(dialog, view);
    };
    const auto inserted = QObject::connect(files, &QAbstractItemModel::rowsInserted, &dialog,
                                           [view, grow](const QModelIndex& in) {
                                               if (in == view->rootIndex()) {
                                                   grow();
                                               }
                                           });
    QObject::connect(
        &dialog, &QFileDialog::directoryEntered, &dialog,
        [inserted] { QObject::disconnect(inserted); }, Qt::SingleShotConnection);
}

void BackupFileDialog::setNextAnswer(std::optional<QString> path) {
    seam().armed = true;
    seam().answer = std::move(path);
}

std::optional<BackupFileDialog::Request> BackupFileDialog::lastRequest() {
    return seam().last;
}

std::optional<QString> BackupFileDialog::run(QWidget* parent, const Request& request) {
    seam().last = request;
    if (seam().armed) {
        seam().armed = false;
        return std::exchange(seam().answer, std::nullopt);
    }

    QWidget* window = parent != nullptr ? parent->window() : nullptr;
    if (window != nullptr) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    // The platform theme gives the desktop's own chooser (through the portal where one runs).
    QFileDialog dialog(window, request.title, startFolder());
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setNameFilters(request.nameFilters);
    dialog.setLabelText(QFileDialog::Accept, request.prompt);
    if (request.kind == Kind::save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(request.defaultSuffix);
        dialog.selectFile(request.suggestedName);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    fitColumns(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const QString chosen = dialog.selectedFiles().constFirst();
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    lastFolder() = QFileInfo(chosen).absolutePath();
    return chosen;
}

}  // namespace tesvano
