/*
 * Builds the Qt widgets for each kind of row in the import review from an ImportItem, the model's
 * plan and the app's language. Every builder names the row and its key children after the item's
 * id with a prefix such as "row:", "file:" or "include:", so each can be found by object name. A
 * row shows the item's subject with any assumption lines under it, then the rule text for the
 * local side, the file side or both. The new-item checkbox and the two-segment pickers on conflict
 * and missing-source rows write the user's choice straight back to the model. Besides the
 * references to AppState and the model, the builders keep no state, so a row can be rebuilt at any
 * time from the model.
 */
#include "Tesvano/Settings/Backup/ImportReviewRows.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Tesvano/App/AppState.h"
#include "Tesvano/App/Symbols.h"
#include "Tesvano/Settings/Backup/SegmentedPicker.h"
#include "Tesvano/Settings/Components/AppRowLabel.h"
#include "TesvanoKit/Backup/ImportReviewText.h"

namespace tesvano {

using Level = SettingsStyle::Level;
using namespace ImportReviewParts;

namespace ImportReviewParts {

QLabel* symbolLabel(std::string_view name, int size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The pixmap is rendered at the parent's device pixel ratio, so `parent` must not be null.
    label->setPixmap(Symbols::pixmap(name, size, color, parent->devicePixelRatioF()));
    return label;
}

QLabel* styledLabel(const QString& text, const QFont& font, Level level, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text, so a host pattern or rule text taken from the file is never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    SettingsStyle::setTextLevel(label, level);
    return label;
}

QHBoxLayout* rowLayout(QWidget* row, int spacing, int verticalPadding) {
    auto* layout = new QHBoxLayout(row);
    // There are no side margins: `verticalPadding` goes above and below only, so rows line up with
    // their section's edges.
    layout->setContentsMargins(0, verticalPadding, 0, verticalPadding);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace ImportReviewParts

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QString objectID(std::string_view prefix, const std::string& id) {
    // The prefix and id are joined with no separator, for example "row:" and "abc" give "row:abc".
    // The prefix is read with its explicit length because a string_view need not end in a null
    // byte.
    return QString::fromUtf8(prefix.data(), qsizetype(prefix.size())) + qs(id);
}

// Shown while the row follows its section's choice; hidden, it keeps its room, so that the
// row's buttons stay where they were clicked.
QLabel* defaultMarker(const AppState& state, const std::string& id, bool shown, QWidget* parent) {
    auto* marker = styledLabel(state.text("(default)"), SettingsStyle::caption2(parent),
                               Level::tertiary, parent);
    marker->setObjectName(objectID("default:", id));
    QSizePolicy policy = marker->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    marker->setSizePolicy(policy);
    // The caller passes true only while the model holds no override for this id.
    marker->setVisible(shown);
    return marker;
}

}  // namespace

QString ImportReviewRows::text(std::string_view key) const {
    return state_.text(key);
}

QString ImportReviewRows::ruleText(const ImportItem& item, bool fileSide) const {
    // `fileSide` picks which side's rule is described. The same item gives "Local:" and "File:"
    // texts in the conflict row.
    return qs(ImportReviewText::ruleText(
        item, fileSide ? ImportReviewText::Side::file : ImportReviewText::Side::local,
        model_.plan(), state_.effectiveLanguage()));
}

QWidget* ImportReviewRows::subjectLabel(const ImportItem& item, QWidget* parent) const {
    // An application subject gets an AppRowLabel at size 22. Any other subject gets an icon and a
    // title built here.
    if (const auto* app = std::get_if<ImportItem::App>(&item.subject)) {
        // An application not installed here shows a placeholder icon and its id as the name.
        return new AppRowLabel(state_, app->appId, std::nullopt, std::nullopt, 22, parent);
    }
    auto* label = new QWidget(parent);
    auto* row = rowLayout(label, 6);
    // For a URL the row shows a globe icon in the secondary colour and the host pattern as its
    // title. Otherwise it shows a keyboard icon in the primary colour and "Global default".
    const bool isURL = item.isURL();
    row->addWidget(
        symbolLabel(isURL ? "globe" : "keyboard", 16,
                    SettingsStyle::color(label, isURL ? Level::secondary : Level::primary), label));
    auto* title = new QLabel(
        isURL ? qs(std::get<ImportItem::URL>(item.subject).hostPattern) : text("Global default"),
        label);
    title->setTextFormat(Qt::PlainText);
    row->addWidget(title, 1);
    return label;
}

QWidget* ImportReviewRows::subjectWithAssumptions(const ImportItem& item, QWidget* parent) const {
    // With no assumption lines, the bare subject is returned under `parent`, with no wrapper and
    // no "assumed:" name.
    const auto lines = ImportReviewText::assumptions(item, state_.effectiveLanguage());
    QWidget* subject = subjectLabel(item, parent);
    if (lines.empty()) {
        return subject;
    }
    // What the file said that this version reads otherwise, right under the rule.
    auto* block = new QWidget(parent);
    block->setObjectName(objectID("assumed:", item.id));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // The subject was created under `parent`, so it is moved into the block before it joins the
    // block's column.
    subject->setParent(block);
    column->addWidget(subject);
    for (const auto& line : lines) {
        // Each assumption line is built in the primary level and then coloured `warningOrange`
        // through its palette. It wraps to the block's width.
        auto* label = styledLabel(qs(line), SettingsStyle::caption2(block), Level::primary, block);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, warningOrange);
        label->setPalette(palette);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    return block;
}

QWidget* ImportReviewRows::newItemRow(const ImportItem& item, QWidget* parent) const {
    auto* row = new QWidget(parent);
    row->setObjectName(objectID("row:", item.id));
    auto* layout = rowLayout(row, 12, 2);
    auto* toggle = new QCheckBox(row);
    toggle->setObjectName(objectID("include:", item.id));
    // The box is checked before the connection is made, so the initial state never calls
    // setInclude.
    toggle->setChecked(item.include);
    // The id is copied so the lambda keeps its own string rather than a reference to `item`.
    const std::string id = item.id;
    // The checkbox is the context object, so the connection ends with it. The captured model
    // pointer must outlive the row.
    QObject::connect(toggle, &QCheckBox::toggled, toggle,
                     [model = &model_, id](bool on) { model->setInclude(id, on); });
    layout->addWidget(toggle);
    layout->addWidget(subjectWithAssumptions(item, row), 1);
    layout->addSpacing(8);
    layout->addWidget(
        symbolLabel("arrow.right", 11, SettingsStyle::color(row, Level::tertiary), row));
    auto* fileText = styledLabel(ruleText(item, true), row->font(), Level::secondary, row);
    fileText->setObjectName(objectID("file:", item.id));
    layout->addWidget(fileText);
    return row;
}

QWidget* ImportReviewRows::conflictRow(const ImportItem& item, QWidget* parent) const {
    auto* row = new QWidget(parent);
    row->setObjectName(objectID("row:", item.id));
    auto* layout = rowLayout(row, 12, 2);
    // The details column stacks three things: the subject, the "Local: … · File: …" line, and the
    // not-installed warning when the plan reports a missing source.
    auto* details = new QVBoxLayout;
    details->setSpacing(2);
    details->addWidget(subjectWithAssumptions(item, row));
    auto* sides = new QHBoxLayout;
    sides->setSpacing(4);
    const QFont small = SettingsStyle::caption2(row);
    sides->addWidget(styledLabel(text("Local:"), small, Level::secondary, row));
    sides->addWidget(styledLabel(ruleText(item, false), small, Level::primary, row));
    sides->addWidget(styledLabel(QStringLiteral("\u00B7"), small, Level::tertiary, row));
    sides->addWidget(styledLabel(text("File:"), small, Level::secondary, row));
    auto* fileText = styledLabel(ruleText(item, true), small, Level::primary, row);
    fileText->setObjectName(objectID("file:", item.id));
    sides->addWidget(fileText);
    sides->addStretch(1);
    details->addLayout(sides);
    if (model_.plan().isMissingSource(item)) {
        auto* warning = new QWidget(row);
        warning->setObjectName(objectID("notInstalled:", item.id));
        auto* warningRow = rowLayout(warning, 4);
        warningRow->addWidget(symbolLabel("exclamationmark.triangle", 11, warningOrange, warning));
        warningRow->addWidget(
            styledLabel(text("Input source not installed"), small, Level::secondary, warning));
        warningRow->addStretch(1);
        details->addWidget(warning);
    }
    layout->addLayout(details, 1);
    layout->addSpacing(8);

    auto* choice = new QVBoxLayout;
    choice->setSpacing(2);
    auto* picker = new SegmentedPicker({text("Keep Local"), text("Use File")}, row);
    picker->setObjectName(objectID("resolution:", item.id));
    // The picker reads the model's current item by id rather than the `item` passed in. If the
    // model has no such item, the picker shows index 0.
    const auto current = model_.item(item.id);
    // Index 0 is Keep Local and index 1 is Use File. Any resolution other than useFile shows as
    // Keep Local.
    picker->setCurrent(current && current->resolution == ConflictResolution::useFile ? 1 : 0);
    const std::string id = item.id;
    // A click always records an override, even if it picks what is already the default. From then
    // on the default marker is hidden.
    picker->onChoose = [model = &model_, id](int index) {
        model->overrideResolution(
            id, index == 1 ? ConflictResolution::useFile : ConflictResolution::keepLocal);
    };
    choice->addWidget(picker, 0, Qt::AlignRight);
    // The marker shows while the id has no entry in `conflictOverrides()`, that is, while the row
    // follows its section's choice.
    choice->addWidget(
        defaultMarker(state_, item.id, !model_.conflictOverrides().contains(item.id), row), 0,
        Qt::AlignRight);
    layout->addLayout(choice);
    return row;
}

QWidget* ImportReviewRows::replacedRow(const ImportItem& item, QWidget* parent) const {
    auto* row = new QWidget(parent);
    row->setObjectName(objectID("row:", item.id));
    auto* layout = rowLayout(row, 8, 2);
    layout->addWidget(subjectWithAssumptions(item, row), 1);
    const QFont small = SettingsStyle::caption2(row);
    // The local rule is dimmed and the file rule is primary, so the row reads as old → new.
    layout->addWidget(styledLabel(ruleText(item, false), small, Level::tertiary, row));
    layout->addWidget(
        symbolLabel("arrow.right", 11, SettingsStyle::color(row, Level::tertiary), row));
    auto* fileText = styledLabel(ruleText(item, true), small, Level::primary, row);
    fileText->setObjectName(objectID("file:", item.id));
    layout->addWidget(fileText);
    return row;
}

QWidget* ImportReviewRows::asReadRow(const ImportItem& item, QWidget* parent) const {
    auto* row = new QWidget(parent);
    row->setObjectName(objectID("row:", item.id));
    auto* layout = rowLayout(row, 8, 2);
    layout->addWidget(subjectWithAssumptions(item, row), 1);
    auto* fileText =
        styledLabel(ruleText(item, true), SettingsStyle::caption2(row), Level::tertiary, row);
    fileText->setObjectName(objectID("file:", item.id));
    // Top alignment keeps the rule beside the subject's first line when assumption lines stack
    // under it.
    layout->addWidget(fileText, 0, Qt::AlignTop);
    return row;
}

QWidget* ImportReviewRows::removedRow(const ImportItem& item, QWidget* parent) const {
    auto* row = new QWidget(parent);
    // This row is named "removed:" rather than "row:". It uses the plain subject without
    // assumptions and shows only the local-side rule.
    row->setObjectName(objectID("removed:", item.id));
    auto* layout = rowLayout(row, 8, 2);
    layout->addWidget(symbolLabel("trash", 13, warningOrange, row));
    layout->addWidget(subjectLabel(item, row), 1);
    layout->addWidget(
        styledLabel(ruleText(item, false), SettingsStyle::caption2(row), Level::tertiary, row));
    return row;
}

QWidget* ImportReviewRows::missingRow(const ImportItem& item, QWidget* parent) const {
    auto* row = new QWidget(parent);
    row->setObjectName(objectID("row:", item.id));
    auto* layout = rowLayout(row, 12, 2);
    layout->addWidget(symbolLabel("exclamationmark.triangle", 16, warningOrange, row));
    auto* details = new QVBoxLayout;
    details->setSpacing(2);
    QWidget* subject = subjectWithAssumptions(item, row);
    // The whole subject widget is set to the secondary level, dimming the name of a rule whose
    // source is absent.
    SettingsStyle::setTextLevel(subject, Level::secondary);
    details->addWidget(subject);
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    const QFont small = SettingsStyle::caption2(row);
    auto* fileText = styledLabel(ruleText(item, true), small, Level::secondary, row);
    fileText->setObjectName(objectID("file:", item.id));
    line->addWidget(fileText);
    line->addWidget(styledLabel(QStringLiteral("\u00B7"), small, Level::tertiary, row));
    line->addWidget(styledLabel(text("Input source not installed"), small, Level::secondary, row));
    line->addStretch(1);
    details->addLayout(line);
    layout->addLayout(details, 1);
    layout->addSpacing(8);

    auto* choice = new QVBoxLayout;
    choice->setSpacing(2);
    // Index 0 is Keep and index 1 is Remove. Any disposition other than remove, or a missing model
    // item, shows Keep.
    auto* picker = new SegmentedPicker({text("Keep"), text("Remove")}, row);
    picker->setObjectName(objectID("disposition:", item.id));
    const auto current = model_.item(item.id);
    picker->setCurrent(
        current && current->missingDisposition == MissingSourceDisposition::remove ? 1 : 0);
    const std::string id = item.id;
    picker->onChoose = [model = &model_, id](int index) {
        model->overrideMissingDisposition(
            id, index == 1 ? MissingSourceDisposition::remove : MissingSourceDisposition::keep);
    };
    choice->addWidget(picker, 0, Qt::AlignRight);
    // The marker is visible only while `missingOverrides()` has no entry for this id.
    choice->addWidget(
        defaultMarker(state_, item.id, !model_.missingOverrides().contains(item.id), row), 0,
        Qt::AlignRight);
    layout->addLayout(choice);
    return row;
}

}  // namespace tesvano
