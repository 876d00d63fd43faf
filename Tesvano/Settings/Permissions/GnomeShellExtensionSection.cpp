/*
 * A group box that reports the state of the program's GNOME Shell extension and offers to install
 * it. refresh() classifies the extension's facts and hides the whole box when the session is not
 * GNOME. It rebuilds its rows only when the classified state differs from the one last shown. The
 * active state gets one line. Every other state gets an explanation (worded for Wayland or X11), a
 * warning with the state's status, an error detail for a failed shell, and an install button for
 * notInstalled, disabled and outdated. refresh() runs from the constructor, from the extension's
 * watch callback and at the end of install().
 */
#include "Tesvano/Settings/Permissions/GnomeShellExtensionSection.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "Platform/GnomeShell/GnomeShellExtension.h"
#include "Tesvano/App/AppState.h"
#include "Tesvano/App/Symbols.h"
#include "Tesvano/Settings/Components/WarningLabel.h"
#include "Tesvano/Settings/SettingsStyle.h"
#include "TesvanoKit/Languages/TextKey.h"

namespace tesvano {

namespace {

using State = platform::GnomeShellExtensionState;

QLabel* wrapped(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    return label;
}

}  // namespace

GnomeShellExtensionSection::GnomeShellExtensionSection(AppState& state,
                                                       platform::GnomeShellExtension& extension,
                                                       QWidget* parent)
    : QGroupBox(state.text("GNOME Shell"), parent), state_(state), extension_(extension) {
    setObjectName(QStringLiteral("gnomeShellSection"));
    rows_ = new QVBoxLayout(this);
    rows_->setSpacing(10);
    refresh();
    // A shell restart loads a newly enabled extension while Settings stays open.
    watch_ = extension_.watch([this] { refresh(); });
}

void GnomeShellExtensionSection::refresh() {
    const auto facts = extension_.facts();
    const State state = platform::classify(facts);
    setVisible(state != State::notGnome);
    // The same state as last shown keeps the current widgets, so repeated watch calls do not
    // rebuild the rows. Visibility is still set first, on every refresh.
    if (static_cast<int>(state) == shownState_) {
        return;
    }
    shownState_ = static_cast<int>(state);
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            // The widget is deleted later rather than at once, because refresh() can run from the
            // install button's own click handler, which is still executing on that button. It is
            // hidden and unparented first so it leaves the box right away.
            widget->deleteLater();
        }
        delete item;
    }
    if (state == State::notGnome) {
        return;
    }
    if (state == State::active) {
        auto* label = wrapped(
            facts.wayland
                ? state_.text("Tesvano's GNOME Shell extension is enabled: Tesvano sees which "
                              "window is in front, its layouts are selected through the shell, "
                              "the lock holds and its shortcuts work.")
                : state_.text("Tesvano's GNOME Shell extension is enabled: layouts are selected "
                              "through the shell and the lock holds."),
            "gnomeExtensionActive", this);
        SettingsStyle::setTextLevel(label, SettingsStyle::Level::secondary);
        rows_->addWidget(label);
        return;
    }
    rows_->addWidget(wrapped(
        facts.wayland
            ? state_.text("On GNOME's Wayland session only GNOME Shell knows which window is in "
                          "front, selects the layout and holds global shortcuts. Until Tesvano's "
                          "GNOME Shell extension is enabled, no rule for an application applies, "
                          "the lock cannot hold and Tesvano's shortcuts do not work.")
            : state_.text("GNOME Shell puts its own input source back as soon as another program "
                          "changes the layout, so on GNOME the lock cannot hold until Tesvano's "
                          "GNOME Shell extension is enabled. Until then Tesvano shows the current "
                          "layout and switches nothing."),
        "gnomeExtensionWhy", this));
    // `status` holds an untranslated key marked with N_, which is passed with `state_` to
    // WarningLabel. `detail` is already display text.
    std::string_view status;
    QString detail;
    bool offerInstall = false;
    switch (state) {
        case State::notInstalled:
            status = N_("The extension is not installed.");
            offerInstall = true;
            break;
        case State::disabled:
            status = N_("The extension is installed but not enabled.");
            offerInstall = true;
            break;
        case State::userExtensionsOff:
            status =
                N_("The extension is enabled, but GNOME has turned off all user extensions. "
                   "Turn them on in GNOME's Extensions app.");
            break;
        case State::needsShellRestart:
            // Wayland has no restart of the shell in place: the session is the shell's.
            status = facts.wayland
                         ? N_("The extension is enabled. GNOME Shell loads new extensions only "
                              "when it starts: log out and back in to use it.")
                         : N_("The extension is enabled. GNOME Shell loads new extensions only "
                              "when it starts: press Alt+F2, type r and press Enter, or log out "
                              "and back in.");
            break;
        case State::outdated:
            status =
                N_("An older version of the extension is installed, which cannot report the "
                   "active window or hold shortcuts on Wayland.");
            offerInstall = true;
            break;
        case State::failed:
            status = N_("GNOME Shell could not run the extension.");
            // An empty shell error falls back to the "not supported" message.
            detail = facts.shellError.empty()
                         ? state_.text("This version of GNOME Shell is not supported.")
                         : QString::fromStdString(facts.shellError);
            break;
        // These two states returned earlier. They are listed so that the switch covers every
        // enumerator.
        case State::notGnome:
        case State::active:
            break;
    }
    auto* warning = new WarningLabel(state_, status, this);
    warning->setObjectName(QStringLiteral("gnomeExtensionState"));
    rows_->addWidget(warning);
    if (!detail.isEmpty()) {
        auto* label = wrapped(detail, "gnomeExtensionError", this);
        label->setFont(SettingsStyle::footnote(label));
        SettingsStyle::setTextLevel(label, SettingsStyle::Level::secondary);
        rows_->addWidget(label);
    }
    if (offerInstall) {
        auto* button = new QPushButton(Symbols::icon("arrow.right.circle.fill"),
                                       state_.text("Install and Enable Extension…"), this);
        button->setObjectName(QStringLiteral("installGnomeExtension"));
        connect(button, &QPushButton::clicked, this, [this] { install(); });
        rows_->addWidget(button, 0, Qt::AlignLeft);
    }
}

void GnomeShellExtensionSection::install() {
    // The facts are read again here so the dialog's restart advice matches the session.
    const bool wayland = extension_.facts().wayland;
    QMessageBox box(
        QMessageBox::Question, state_.text("Install GNOME Shell Extension"),
        wayland ? state_.text("Tesvano will copy its extension into "
                              "~/.local/share/gnome-shell/extensions and enable it for you. The "
                              "extension lets Tesvano list, read and select GNOME's input "
                              "sources, see which window is in front and hold Tesvano's "
                              "shortcuts, and does nothing else. GNOME Shell loads it only when "
                              "it starts: afterwards, log out and back in.")
                : state_.text("Tesvano will copy its extension into "
                              "~/.local/share/gnome-shell/extensions and enable it for you. The "
                              "extension lets Tesvano list, read and select GNOME's input "
                              "sources, see which window is in front and hold Tesvano's "
                              "shortcuts, and does nothing else. GNOME Shell loads it only when "
                              "it starts: afterwards, restart the shell (Alt+F2, type r, Enter) "
                              "or log out and back in."),
        QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("confirmGnomeExtension"));
    box.setTextFormat(Qt::PlainText);
    // Buttons that say what they do.
    QPushButton* confirm =
        box.addButton(state_.text("Install and Enable"), QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("installAndEnable"));
    QPushButton* cancel = box.addButton(state_.text("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Enter confirms and Escape cancels.
    box.setDefaultButton(confirm);
    box.setEscapeButton(cancel);
    box.exec();
    // Any way of closing the box other than the confirm button, Escape included, installs nothing.
    if (box.clickedButton() != confirm) {
        return;
    }
    // A failed result carries an error string, which is shown in a warning box.
    if (auto done = extension_.installAndEnable(); !done) {
        QMessageBox::warning(this, state_.text("Install GNOME Shell Extension"),
                             state_.text("The extension could not be installed: %1")
                                 .arg(QString::fromStdString(done.error())));
    }
    // The rows are rebuilt whether or not the install succeeded, so they show the state after the
    // attempt.
    refresh();
}

}  // namespace tesvano
