/*
 * Builds the dialog that adds or edits one URL rule, with a match-type box, a pattern field with a
 * warning or help line under it, lock and switch segments, an input-source box and the action
 * buttons. Every user edit writes into `draft_` and then calls `recheck`. `recheck` checks the
 * draft against the current rules and default source, shows either the warning or the help text,
 * and enables Save only when there is no problem. Save checks again and passes the rule to
 * `onCommit`. Remove and Cancel call `onRemove` and `onClose`, so the dialog does not close itself
 * when a caller is listening.
 */
#include "Tesvano/Settings/URLRules/RuleEditorDialog.h"

#include <algorithm>

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tesvano/App/AppState.h"
#include "Tesvano/Settings/Components/WarningLabel.h"
#include "Tesvano/Settings/SettingsStyle.h"
#include "Tesvano/Settings/URLRules/URLRuleListModel.h"
#include "TesvanoKit/Languages/TextKey.h"

namespace tesvano {

namespace {

// The order sets the combo box rows: row i holds matchTypes[i], and the index handler maps a row
// back through this array.
constexpr std::array<URLMatchType, 4> matchTypes{URLMatchType::domainSuffix, URLMatchType::domain,
                                                 URLMatchType::domainKeyword,
                                                 URLMatchType::urlRegex};

// Domain and suffix share one prompt because both take a host; the final return is reached only
// for a value outside the enum.
std::string_view promptKey(URLMatchType type) {
    switch (type) {
        case URLMatchType::domainSuffix:
        case URLMatchType::domain:
            return N_("Host (e.g. github.com)");
        case URLMatchType::domainKeyword:
            return N_("Keyword (e.g. google)");
        case URLMatchType::urlRegex:
            return N_("Regex (e.g. /pull/)");
    }
    return "";
}

// The help shown under the pattern when there is no warning; the constructor also measures every
// entry to reserve height.
std::string_view helpKey(URLMatchType type) {
    switch (type) {
        case URLMatchType::domainSuffix:
            return N_("Matches the domain and all its subdomains.");
        case URLMatchType::domain:
            return "Matches only this exact domain, not its subdomains.";
        case URLMatchType::domainKeyword:
            return N_("Matches any domain that contains this text.");
        case URLMatchType::urlRegex:
            return N_(
                "Matches the full URL with a regular expression. Be specific so it doesn't "
                "match unrelated pages.");
    }
    return "";
}

// Used for the help line below the pattern.
QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    SettingsStyle::setTextLevel(label, SettingsStyle::Level::secondary);
    return label;
}

// A field's name, in the normal text colour: a greyed name reads as a disabled field.
QLabel* fieldLabel(const QString& text, QWidget* field, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // The buddy makes a mnemonic in the label move the focus to the field.
    label->setBuddy(field);
    return label;
}

}  // namespace

// `isAdd_` is true when no rule is given; the draft starts from that rule or from the new-rule
// defaults.
RuleEditorDialog::RuleEditorDialog(AppState& state, std::optional<URLRule> editing, QWidget* parent)
    : QDialog(parent),
      state_(state),
      isAdd_(!editing),
      draft_(editing ? URLRuleDraft::editing(*editing) : URLRuleDraft::forNewRule()) {
    setObjectName(QStringLiteral("urlRuleEditor"));
    setWindowTitle(state.text(isAdd_ ? "Add URL Rule" : N_("Edit URL Rule")));
    // The content width of 400 plus the 16-pixel margins on both sides; the help text is measured
    // at this same width of 400.
    setFixedWidth(400 + 2 * 16);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // The title repeats the window title in headline type.
    auto* title = new QLabel(windowTitle(), this);
    title->setFont(SettingsStyle::headline(this));
    column->addWidget(title);

    auto* typeRow = new QHBoxLayout;
    typeRow->setSpacing(8);
    matchType_ = new QComboBox(this);
    auto* typeLabel = fieldLabel(state.text("Match type"), matchType_, this);
    typeLabel->setObjectName(QStringLiteral("matchTypeLabel"));
    typeRow->addWidget(typeLabel);
    typeRow->addStretch(1);
    matchType_->setObjectName(QStringLiteral("matchType"));
    for (URLMatchType type : matchTypes) {
        // Each item's data is the match type as an int; the visible text comes from the list
        // model's key for that type.
        matchType_->addItem(state.text(URLRuleListModel::matchTypeKey(type)),
                            static_cast<int>(type));
    }
    matchType_->setCurrentIndex(static_cast<int>(draft_.matchType));
    typeRow->addWidget(matchType_);
    column->addLayout(typeRow);

    auto* patternGroup = new QVBoxLayout;
    patternGroup->setSpacing(4);
    pattern_ = new QLineEdit(QString::fromStdString(draft_.pattern), this);
    pattern_->setObjectName(QStringLiteral("pattern"));
    patternGroup->addWidget(pattern_);
    // Starts with no text; `recheck` sets its key whenever the draft has a problem.
    warning_ = new WarningLabel(state, {}, this);
    warning_->setObjectName(QStringLiteral("patternWarning"));
    patternGroup->addWidget(warning_);
    help_ = secondaryLabel({}, this);
    help_->setObjectName(QStringLiteral("patternHelp"));
    help_->setWordWrap(true);
    help_->setFont(SettingsStyle::footnote(this));
    help_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The hint keeps the room of its longest text, so the dialog does not change height as the
    // match type changes.
    int tallest = 0;
    for (URLMatchType type : matchTypes) {
        help_->setText(state.text(helpKey(type)));
        tallest = std::max(tallest, help_->heightForWidth(400));
    }
    // If the longest help text wraps to three lines at 400 pixels, every type keeps three lines of
    // room. The loop leaves the last type's text in place, and the `recheck` at the end of the
    // constructor replaces it.
    help_->setMinimumHeight(tallest);
    patternGroup->addWidget(help_);
    column->addLayout(patternGroup);

    // A segmented control: two buttons, one checked.
    auto* segments = new QHBoxLayout;
    // No gap, so the two buttons sit edge to edge like one control.
    segments->setSpacing(0);
    // The button ids are `RuleAction` values, which the idClicked handler casts back.
    actions_ = new QButtonGroup(this);
    lock_ = new QPushButton(state.text("Lock to"), this);
    switch_ = new QPushButton(state.text("Switch to"), this);
    for (QPushButton* segment : {lock_, switch_}) {
        segment->setCheckable(true);
        // With auto-default off, Enter still goes to Save and not to a focused segment.
        segment->setAutoDefault(false);
        segments->addWidget(segment, 1);
    }
    actions_->addButton(lock_, static_cast<int>(RuleAction::lock));
    actions_->addButton(switch_, static_cast<int>(RuleAction::switchOnce));
    (draft_.action == RuleAction::lock ? lock_ : switch_)->setChecked(true);
    column->addLayout(segments);

    auto* sourceRow = new QHBoxLayout;
    sourceRow->setSpacing(8);
    source_ = new QComboBox(this);
    source_->setObjectName(QStringLiteral("source"));
    sourceRow->addWidget(fieldLabel(state.text("Input source"), source_, this));
    sourceRow->addStretch(1);
    // Row 0 carries no data and stands for "no source"; the index handler clears `draft_.source`
    // for it.
    source_->addItem(state.text("Default"));
    for (const InputSource& available : state.availableSources()) {
        // The item data is the source id's raw value, which findData and the index handler read
        // back.
        source_->addItem(QString::fromStdString(available.localizedName),
                         QString::fromStdString(available.id.rawValue));
    }
    // A source that is not installed shows no choice, and stays unless another is picked.
    source_->setCurrentIndex(
        draft_.source ? source_->findData(QString::fromStdString(draft_.source->rawValue)) : 0);
    sourceRow->addWidget(source_);
    column->addLayout(sourceRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Only editing an existing rule gets a Remove button.
    if (!isAdd_) {
        remove_ = new QPushButton(state.text("Remove"), this);
        remove_->setObjectName(QStringLiteral("remove"));
        remove_->setAutoDefault(false);
        QPalette palette = remove_->palette();
        palette.setColor(QPalette::ButtonText, QColor(0xD7, 0x30, 0x27));
        remove_->setPalette(palette);
        buttons->addWidget(remove_);
        // When `onRemove` is unset, a click does nothing, and the dialog stays open either way.
        connect(remove_, &QPushButton::clicked, this, [this] {
            if (onRemove) {
                onRemove();
            }
        });
    }
    buttons->addStretch(1);
    cancel_ = new QPushButton(state.text("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_);
    // As the default button, Save takes Enter; it is enabled only while the draft has no problem.
    save_ = new QPushButton(state.text(isAdd_ ? "Add" : N_("Save")), this);
    save_->setObjectName(QStringLiteral("save"));
    save_->setDefault(true);
    buttons->addWidget(save_);
    column->addLayout(buttons);

    // Cancel goes through the overridden `reject`, like Escape does, so `onClose` can take over
    // closing.
    connect(cancel_, &QPushButton::clicked, this, &RuleEditorDialog::reject);
    connect(save_, &QPushButton::clicked, this, &RuleEditorDialog::save);
    // textEdited fires only for user edits, so setting the text from code never reaches the draft.
    connect(pattern_, &QLineEdit::textEdited, this, [this](const QString& text) {
        draft_.pattern = text.toStdString();
        recheck();
    });
    connect(matchType_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index -1 (no selection) is ignored.
        if (index >= 0) {
            draft_.matchType = matchTypes[static_cast<std::size_t>(index)];
            recheck();
        }
    });
    connect(actions_, &QButtonGroup::idClicked, this,
            [this](int id) { draft_.action = static_cast<RuleAction>(id); });
    connect(source_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Row 0 clears the source and later rows store the id from the item data; a negative index
        // leaves the source as it was but still rechecks.
        if (index == 0) {
            draft_.source.reset();
        } else if (index > 0) {
            draft_.source = InputSourceID(source_->itemData(index).toString().toStdString());
        }
        recheck();
    });
    // Other rules or the default may change while the dialog is open.
    connect(&state_, &AppState::configChanged, this, [this] { recheck(); });
    // Sets the placeholder, warning or help, and Save's state before the dialog is shown.
    recheck();
    // The host is what one types first; keys sent to the match type would pick types by their
    // first letter.
    pattern_->setFocus(Qt::OtherFocusReason);
}

// Built on every call from the live configuration, so each check sees rules and a default changed
// since the dialog opened.
URLRuleDraftContext RuleEditorDialog::context() const {
    return {state_.config().urlRules, state_.config().defaultSourceID};
}

void RuleEditorDialog::recheck() {
    // The placeholder follows the match type, so it is refreshed on every check.
    pattern_->setPlaceholderText(state_.text(promptKey(draft_.matchType)));
    const auto problem = URLRuleDraftCheck::problem(draft_, context());
    const auto message = URLRuleDraftCheck::messageKey(problem);
    // The warning and the help are exclusive: exactly one of them is visible.
    warning_->setVisible(message.has_value());
    if (message) {
        warning_->setKey(*message);
    }
    help_->setVisible(!message);
    help_->setText(state_.text(helpKey(draft_.matchType)));
    save_->setEnabled(problem == URLRuleDraftProblem::none);
}

// Empty while hidden, so a caller reads only what the user actually sees.
QString RuleEditorDialog::warning() const {
    return warning_->isHidden() ? QString() : warning_->text();
}

QString RuleEditorDialog::helpText() const {
    return help_->isHidden() ? QString() : help_->text();
}

// `URLRuleDraftCheck::save` yields a rule only for a valid draft; the dialog stays open after the
// commit.
void RuleEditorDialog::save() {
    // Checked again: nothing unchecked reaches the configuration.
    if (auto rule = URLRuleDraftCheck::save(draft_, context()); rule && onCommit) {
        onCommit(*rule);
    }
}

// With `onClose` set, the caller decides whether and how the dialog closes.
void RuleEditorDialog::reject() {
    if (onClose) {
        onClose();
    } else {
        QDialog::reject();
    }
}

}  // namespace tesvano
