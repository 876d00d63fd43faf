/*
 * Builds the Permissions pane of Settings. From top to bottom it shows an optional "This session"
 * group of warnings, an Accessibility group, a footer, and an optional GNOME Shell extension
 * section. Only the Accessibility group's rows change after construction: rebuildSection replaces
 * them whenever AppState's grant flag differs from what they last showed. Showing the pane, or the
 * application becoming active while the pane is visible, asks AppState and the GNOME section to
 * check their status again. The helpers in the anonymous namespace build the styled rows these
 * groups use.
 */
#include "Tesvano/Settings/Permissions/PermissionsSettingsPane.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Tesvano/App/AppState.h"
#include "Tesvano/App/Symbols.h"
#include "Tesvano/Settings/Components/GrantAccessibilityButton.h"
#include "Tesvano/Settings/Components/SectionFooter.h"
#include "Tesvano/Settings/Permissions/GnomeShellExtensionSection.h"
#include "Tesvano/Settings/SettingsStyle.h"
#include "TesvanoKit/Languages/TextKey.h"
#include "system-settings-links/SystemSettingsDestination.h"

namespace tesvano {

namespace {

// A check mark and a feature, in the secondary style.
QWidget* featureBullet(const AppState& state, std::string_view key, QWidget* parent) {
    auto* bullet = new QWidget(parent);
    auto* row = new QHBoxLayout(bullet);
    // Zero margins keep the check mark flush with the edge of the other rows in the section.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* mark = new QLabel(bullet);
    mark->setPixmap(Symbols::pixmap("checkmark", 11,
                                    SettingsStyle::color(bullet, SettingsStyle::Level::secondary),
                                    bullet->devicePixelRatioF()));
    // Top alignment keeps the mark beside the first line when the text wraps onto several.
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* text = new QLabel(state.text(key), bullet);
    text->setWordWrap(true);
    SettingsStyle::setTextLevel(text, SettingsStyle::Level::secondary);
    // Stretch 1 gives the text all the width left over, so long text wraps rather than widening
    // the pane.
    row->addWidget(text, 1);
    return bullet;
}

// A footnote in the secondary style.
QLabel* note(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // The object name tells one kind of note from another among the pane's children.
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setFont(SettingsStyle::footnote(label));
    SettingsStyle::setTextLevel(label, SettingsStyle::Level::secondary);
    return label;
}

// An orange warning with its triangle, in the footnote font.
QWidget* warning(const QString& text, const char* name, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QLatin1String(name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // One fixed colour, independent of the palette, used for both the triangle and the text.
    const QColor orange(0xff, 0x95, 0x00);
    auto* mark = new QLabel(row);
    mark->setPixmap(
        Symbols::pixmap("exclamationmark.triangle", 12, orange, row->devicePixelRatioF()));
    layout->addWidget(mark, 0, Qt::AlignTop);
    auto* label = new QLabel(text, row);
    label->setWordWrap(true);
    label->setFont(SettingsStyle::footnote(label));
    // The label gets its own palette with WindowText set to the orange, so only this label's text
    // changes colour.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, orange);
    label->setPalette(palette);
    layout->addWidget(label, 1);
    return row;
}

// Some browsers decide at start-up whether to expose their pages: say what a running one
// needs.
void addBrowserNote(const AppState& state, QVBoxLayout* rows, QWidget* parent) {
    // The English sentence is a text key, passed through state.text for the interface language.
    rows->addWidget(note(state.text("A browser that was already running may need a restart "
                                    "before its pages can be read. If a Chromium-based browser "
                                    "still shows nothing, start it with "
                                    "--force-renderer-accessibility."),
                         "browserRestartNote", parent));
}

}  // namespace

PermissionsSettingsPane::PermissionsSettingsPane(AppState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("permissionsPane"));
    setWindowTitle(state.text("Permissions"));
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);

    // What this session does not let the program do, before anything that may be granted.
    if (!state.sessionLimits().empty()) {
        auto* limits = new QGroupBox(state.text("This session"), this);
        limits->setObjectName(QStringLiteral("sessionLimits"));
        auto* rows = new QVBoxLayout(limits);
        for (const auto& limit : state.sessionLimits()) {
            rows->addWidget(warning(state.text(limit), "sessionLimit", limits));
        }
        form->addWidget(limits);
    }

    // The group starts empty; rebuildSection fills sectionRows_ below, once every member it reads
    // is set.
    auto* section = new QGroupBox(state.text("Accessibility"), this);
    sectionRows_ = new QVBoxLayout(section);
    sectionRows_->setSpacing(10);
    form->addWidget(section);
    // A null extension from AppState means no GNOME section at all; gnomeSection_ then stays null.
    if (auto* extension = state.gnomeShellExtension()) {
        gnomeSection_ = new GnomeShellExtensionSection(state, *extension, this);
    }
    // On GNOME the lock does need something: the shell extension of the section below.
    const bool gnome = gnomeSection_ != nullptr && !gnomeSection_->isHidden();
    form->addWidget(new SectionFooter(
        state,
        gnome ? N_("The core lock needs no permission, but on GNOME it needs Tesvano's GNOME "
                   "Shell extension (below).")
              : N_("The core lock needs no permissions."),
        this));
    // Added after the footer, so the extension section sits below it, as the footer's text says.
    if (gnomeSection_ != nullptr) {
        form->addWidget(gnomeSection_);
    }
    // The stretch takes up spare height, keeping the groups at the top of the pane.
    form->addStretch(1);

    // The first call always builds, because built_ is still false.
    rebuildSection();
    // Each change in the grant calls rebuildSection, which does nothing when the shown state
    // already matches.
    connect(&state_, &AppState::accessibilityGrantedChanged, this, [this] { rebuildSection(); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState applicationState) {
                // Status is checked again only when the program comes back to the front with this
                // pane on screen.
                if (applicationState == Qt::ApplicationActive && isVisible()) {
                    state_.refreshAccessibilityStatus();
                    if (gnomeSection_) {
                        gnomeSection_->refresh();
                    }
                }
            });
}

void PermissionsSettingsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the pane re-queries the grant, so the rows match the current state.
    state_.refreshAccessibilityStatus();
    if (gnomeSection_) {
        gnomeSection_->refresh();
    }
}

void PermissionsSettingsPane::rebuildSection() {
    const bool granted = state_.accessibilityGranted();
    // For example, two calls in a row with granted true: the second returns here and leaves the
    // rows untouched.
    if (built_ && granted == shownGranted_) {
        return;
    }
    built_ = true;
    shownGranted_ = granted;
    // takeAt(0) hands back each item until the layout is empty and returns null; each item is
    // deleted here, and the widget it held is handled separately above.
    while (QLayoutItem* item = sectionRows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the pane at once; deleted once the signal that got us here returns.
            widget->hide();
            // Dropping the parent at once removes the widget from the group box before the new
            // rows are added.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // The group box that owns sectionRows_, used as the parent of the new rows.
    auto* section = sectionRows_->parentWidget();
    if (granted) {
        auto* row = new QWidget(section);
        row->setObjectName(QStringLiteral("accessGranted"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto* mark = new QLabel(row);
        mark->setPixmap(Symbols::pixmap("checkmark.circle.fill", 16,
                                        SettingsStyle::color(row, SettingsStyle::Level::secondary),
                                        row->devicePixelRatioF()));
        layout->addWidget(mark);
        auto* text = new QLabel(state_.text("Accessibility access granted"), row);
        SettingsStyle::setTextLevel(text, SettingsStyle::Level::secondary);
        layout->addWidget(text, 1);
        sectionRows_->addWidget(row);
        // The granted branch ends here, so none of the explanation or grant rows below are added.
        addBrowserNote(state_, sectionRows_, section);
        return;
    }
    auto* explanation = new QWidget(section);
    explanation->setObjectName(QStringLiteral("grantExplanation"));
    auto* column = new QVBoxLayout(explanation);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* intro =
        new QLabel(state_.text("Grant once to unlock two optional features:"), explanation);
    intro->setWordWrap(true);
    column->addWidget(intro);
    auto* bullets = new QVBoxLayout;
    bullets->setSpacing(4);
    // The N_ key is looked up in featureBullet through state.text.
    bullets->addWidget(featureBullet(state_, N_("Per-URL rules in your browser"), explanation));
    // KRunner is KDE's; elsewhere no launcher overlay comes with the desktop.
    const bool kde = SystemSettings::desktopFromEnvironment(
                         qEnvironmentVariable("XDG_CURRENT_DESKTOP").toStdString()) ==
                     SystemSettings::Desktop::kde;
    bullets->addWidget(featureBullet(state_,
                                     kde ? N_("Targeting launchers like KRunner in app rules")
                                         : N_("Targeting launcher overlays in app rules"),
                                     explanation));
    column->addLayout(bullets);
    sectionRows_->addWidget(explanation);
    // Without an accessibility bus there is nothing to grant.
    if (const auto& reason = state_.accessibilityUnavailableReason(); !reason.empty()) {
        sectionRows_->addWidget(warning(state_.text(reason), "accessibilityUnavailable", section));
        return;
    }
    // Shown only when the bus is available and access is not yet granted.
    auto* button = new GrantAccessibilityButton(state_, section);
    sectionRows_->addWidget(button, 0, Qt::AlignLeft);
    addBrowserNote(state_, sectionRows_, section);
}

}  // namespace tesvano
