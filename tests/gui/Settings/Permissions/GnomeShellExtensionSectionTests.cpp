#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "Platform/GnomeShell/FakeGnomeShellExtension.h"
#include "Platform/GnomeShell/GnomeShellExtension.h"
#include "Tesvano/Settings/Components/WarningLabel.h"
#include "Tesvano/Settings/Permissions/GnomeShellExtensionSection.h"
#include "tests/gui/AppFixture.h"

namespace tesvano {
namespace {

// A GNOME session without our extension, which counts the installs asked for.
class AbsentExtension final : public platform::GnomeShellExtension {
public:
    platform::GnomeShellExtensionFacts facts() override {
        platform::GnomeShellExtensionFacts facts;
        facts.gnome = true;
        return facts;
    }
    std::expected<void, std::string> installAndEnable() override {
        ++installs;
        return {};
    }
    std::shared_ptr<void> watch(std::function<void()>) override { return nullptr; }

    int installs = 0;
};

class GnomeShellExtensionSectionTest : public test::AppFixture {
protected:
    // Clicks the install button and, once the confirmation shows, reads its buttons and
    // presses the one named `press`.
    QStringList installAnswering(GnomeShellExtensionSection& section, const QString& press) {
        QStringList buttons;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->objectName(), QStringLiteral("confirmGnomeExtension"));
            for (QAbstractButton* button : box->buttons()) {
                buttons << button->text();
            }
            box->findChild<QPushButton*>(press)->click();
        });
        section.findChild<QPushButton*>(QStringLiteral("installGnomeExtension"))->click();
        return buttons;
    }
};

// The confirmation's buttons say what they do, in the interface language, and only the one
// that installs installs.
TEST_F(GnomeShellExtensionSectionTest, TheConfirmationAnswersWithVerbs) {
    auto& s = makeState();
    AbsentExtension extension;
    GnomeShellExtensionSection section(s, extension);
    section.show();
    processEvents();
    auto buttons = installAnswering(section, QStringLiteral("cancel"));
    buttons.sort();
    EXPECT_EQ(buttons,
              (QStringList{QStringLiteral("Cancel"), QStringLiteral("Install and Enable")}));
    EXPECT_EQ(extension.installs, 0);

    s.setLanguagePreference(LanguagePreference::specific(SupportedLanguage::german));
    buttons = installAnswering(section, QStringLiteral("installAndEnable"));
    EXPECT_TRUE(buttons.contains(QStringLiteral("Installieren und aktivieren")))
        << buttons.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(extension.installs, 1);
    s.setLanguagePreference(LanguagePreference::specific(SupportedLanguage::english));
}

// Wayland has no restart of the shell in place: there an enabled extension that the shell has
// not loaded waits for the next login, and the section says so, not Alt+F2.
TEST_F(GnomeShellExtensionSectionTest, AnExtensionNotLoadedYetNamesTheWayToLoadItOnTheSession) {
    auto& s = makeState();
    for (const bool wayland : {false, true}) {
        SCOPED_TRACE(wayland ? "Wayland" : "X11");
        platform::FakeGnomeShellExtension extension;
        extension.value.gnome = true;
        extension.value.wayland = wayland;
        extension.value.filesInstalled = true;
        extension.value.listedAsEnabled = true;
        GnomeShellExtensionSection section(s, extension);
        const auto* label = section.findChild<WarningLabel*>(QStringLiteral("gnomeExtensionState"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().contains(QStringLiteral("Alt+F2")), !wayland)
            << label->text().toStdString();
        EXPECT_TRUE(label->text().contains(QStringLiteral("log out and back in")));
    }
}

}  // namespace
}  // namespace tesvano
