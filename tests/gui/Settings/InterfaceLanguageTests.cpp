/*
 * Tests that a language choice reaches an open Settings window, the About window and the tray menu
 * at once, and that Qt's own non-native file dialogs take the system's Qt catalogue for that
 * language, including while open. It also checks that the backup chooser fits every column for
 * longer languages. Each test ends in English, and the fixture's destructor reapplies English as
 * well.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeView>

#include "Tesvano/App/QtTranslations.h"
#include "Tesvano/Menu/StatusMenu.h"
#include "Tesvano/Settings/Backup/BackupFileDialog.h"
#include "Tesvano/Settings/SettingsWindow.h"
#include "Tesvano/Windows/AboutView.h"
#include "TesvanoKit/Languages/Localization.h"
#include "tests/gui/AppFixture.h"
#include "tests/gui/GuiApplication.h"

namespace tesvano {
namespace {

class InterfaceLanguageTest : public test::AppFixture {
protected:
    ~InterfaceLanguageTest() override { LanguageOverride::apply(SupportedLanguage::english); }
};

// Choosing a language in General changes every open window and the tray menu at once, from
// the compiled tables: no restart, no reopening.
TEST_F(InterfaceLanguageTest, ChoosingALanguageRetitlesOpenWindowsAndTheTrayMenuAtOnce) {
    auto& s = makeState();
    s.setLanguagePreference(LanguagePreference::specific(SupportedLanguage::english));
    // Gives the About window real content so its title can be checked.
    s.makeAboutContent = [&s](const std::function<void()>&) -> QWidget* {
        return new AboutView(s);
    };
    s.start();
    SettingsWindow window(s);
    window.show();
    s.aboutWindow().show();
    StatusMenu tray(s, [] {});

    // Expected texts come from Localization for the given language, not from literals, so the
    // check follows any table change.
    auto expect = [&](SupportedLanguage language) {
        const auto in = [&](std::string_view key) {
            return QString::fromStdString(Localization::text(key, language));
        };
        const std::string code(rawValue(language));
        EXPECT_TRUE(window.windowTitle().startsWith(in("General") + QStringLiteral(" \u2013 ")))
            << code;
        // A long title may take two lines.
        EXPECT_EQ(window.tabButton(SettingsTab::urlRules)
                      ->text()
                      .replace(QLatin1Char('\n'), QLatin1Char(' ')),
                  in("URL Rules"))
            << code;
        EXPECT_EQ(s.aboutWindow().window()->windowTitle(), in("About Tesvano")) << code;
        EXPECT_EQ(tray.item(QStringLiteral("settings"))->text(), in("Settings…")) << code;
        EXPECT_EQ(tray.item(QStringLiteral("quit"))->text(), in("Quit")) << code;
        auto* status = window.pane(SettingsTab::general)
                           ->findChild<QGroupBox*>(QStringLiteral("statusSection"));
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->title(), in("Status")) << code;
    };
    expect(SupportedLanguage::english);

    // Each index is paired with the window title's first word in that language: Russian, Japanese,
    // Simplified Chinese, German, then back to English.
    const std::pair<int, std::string_view> choices[] = {
        {10, "Общие"}, {5, "一般"}, {3, "通用"}, {7, "Allgemein"}, {2, "General"}};
    for (const auto& [index, general] : choices) {
        auto* picker =
            window.pane(SettingsTab::general)->findChild<QComboBox*>(QStringLiteral("language"));
        ASSERT_NE(picker, nullptr);
        picker->setCurrentIndex(index);
        emit picker->activated(index);
        processEvents();
        // The picker's choice is read back as the effective language, and every title is checked
        // against it.
        const auto language = s.effectiveLanguage();
        EXPECT_TRUE(
            window.windowTitle().toStdString().starts_with(std::string(general) + " \u2013 "))
            << index;
        expect(language);
    }
    s.aboutWindow().closeWindow();
}

// Qt's own dialogs (its file chooser, where no portal runs) speak the interface language too,
// from the system's catalogues, and change with it while they are open.
TEST_F(InterfaceLanguageTest, QtsOwnDialogsFollowTheInterfaceLanguage) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Every language but English needs a Qt catalogue file in Qt's translations folder; English
    // needs none.
    for (const auto language : allCases<SupportedLanguage>()) {
        const QString name = QtTranslations::catalogue(language);
        if (language == SupportedLanguage::english) {
            EXPECT_TRUE(name.isEmpty());
            continue;
        }
        EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + name + QStringLiteral(".qm")))
            << name.toStdString() << " in " << folder.toStdString()
            << " (qt6-translations-l10n, see scripts/deps)";
    }

    auto& s = makeState();
    QFileDialog chooser;
    // The non-native dialog is built from Qt widgets, so its labels can be found and read.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    const auto label = [&] {
        return chooser.findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text();
    };
    // Looked up through the installed translators, so it shows which catalogue is active.
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    const QString english = label();
    const std::pair<SupportedLanguage, const char*> cancels[] = {
        {SupportedLanguage::german, "Abbrechen"},
        {SupportedLanguage::russian, "Отмена"},
        {SupportedLanguage::simplifiedChinese, "取消"},
        {SupportedLanguage::portuguese, "Cancelar"}};
    for (const auto& [language, word] : cancels) {
        s.setLanguagePreference(LanguagePreference::specific(language));
        processEvents();
        EXPECT_EQ(cancel(), QString::fromUtf8(word)) << rawValue(language);
        EXPECT_NE(label(), english) << rawValue(language) << ": the open chooser retranslates";
    }

    // The chooser of backups opens with every column whole: the titles, types and dates of
    // the longer languages are not cut.
    for (const auto language :
         {SupportedLanguage::german, SupportedLanguage::japanese, SupportedLanguage::russian}) {
        s.setLanguagePreference(LanguagePreference::specific(language));
        processEvents();
        // Opened on a folder that holds files, so the date and type columns have content to size.
        QFileDialog fitted(nullptr, QString(), QStringLiteral(TESVANO_GOLDEN_DIR));
        fitted.setOption(QFileDialog::DontUseNativeDialog);
        QSignalSpy loaded(fitted.findChild<QFileSystemModel*>(),
                          &QFileSystemModel::directoryLoaded);
        BackupFileDialog::fitColumns(fitted);
        fitted.show();
        // The folder may already be loaded by the time the spy exists; otherwise wait up to 10
        // seconds for it.
        EXPECT_TRUE(!loaded.isEmpty() || loaded.wait(10000));
        processEvents();
        const auto* files = fitted.findChild<QTreeView*>(QStringLiteral("treeView"));
        const QAbstractItemView* view = files;
        const QHeaderView* header = files->header();
        // All columns together fit in the viewport, and each one is at least as wide as its title
        // and its widest entry.
        EXPECT_LE(header->length(), view->viewport()->width()) << rawValue(language);
        for (int column = 0; column < header->count(); ++column) {
            EXPECT_GE(header->sectionSize(column),
                      std::max(header->sectionSizeHint(column), view->sizeHintForColumn(column)))
                << rawValue(language) << " column " << column;
        }
    }
    s.setLanguagePreference(LanguagePreference::specific(SupportedLanguage::english));
    processEvents();
    EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
    EXPECT_EQ(label(), english);
}

}  // namespace
}  // namespace tesvano
