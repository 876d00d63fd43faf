/*
 * Builds the review form for an import from an ImportReviewModel and redraws it whenever the model
 * reports a change to its plan or overrides. The constructor lays out the parts that stay: the
 * title, a scroll area, and a footer with four counters, a reason line and the Cancel and Apply
 * buttons. rebuild() swaps in a fresh form from buildForm(), refreshes the counters, turns Apply
 * on or off and refits the size. The form's pickers and links only write to the model or to
 * shownRows_, which keeps each section's shown row count across redraws. Apply runs the model's
 * apply on a copy of the plan, reports the outcome and accepts.
 */
#include "Tesvano/Settings/Backup/ImportReviewDialog.h"

#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Tesvano/App/AppState.h"
#include "Tesvano/Settings/Backup/ImportReviewRows.h"
#include "Tesvano/Settings/Backup/SegmentedPicker.h"
#include "Tesvano/Settings/Components/LinkButton.h"
#include "Tesvano/Settings/Components/OverlayScrollerSweep.h"
#include "Tesvano/Settings/Components/ScreenFit.h"
#include "Tesvano/Settings/Components/SectionFooter.h"
#include "Tesvano/Settings/SettingsStyle.h"
#include "TesvanoKit/Backup/ImportReviewText.h"
#include "TesvanoKit/Languages/TextKey.h"

namespace tesvano {

namespace {

using Level = SettingsStyle::Level;
using namespace ImportReviewParts;

// A section of the form: its header row, a framed box of rows, and an optional footer.
struct Section {
    // The whole section (header, box, optional footer), added by callers to the form's column.
    QWidget* widget;
    // The layout inside the framed box, where callers add the section's rows.
    QVBoxLayout* rows;
};

// Returns the outer widget and the box's row layout; a null header gives a section with only the
// box, as the URL order section uses.
Section makeSection(const QString& name, QWidget* header, QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(name);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (header != nullptr) {
        // The header may be built with another parent, so it is moved into the section before
        // being laid out.
        header->setParent(section);
        column->addWidget(header);
    }
    auto* box = new QFrame(section);
    box->setFrameShape(QFrame::StyledPanel);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(12, 8, 12, 8);
    rows->setSpacing(6);
    column->addWidget(box);
    return {section, rows};
}

// Appends to the section's outer column, which already holds the header and the box, so the footer
// always lands below the box.
void addFooter(const Section& section, const AppState& state, std::string_view key) {
    section.widget->layout()->addWidget(new SectionFooter(state, key, section.widget));
}

// The title sits on the left and the stretch pushes the picker to the right edge; the picker is
// reparented from wherever it was built.
QWidget* headerWithPicker(const QString& title, SegmentedPicker* picker, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = rowLayout(header, 6);
    row->addWidget(styledLabel(title, SettingsStyle::footnote(header), Level::secondary, header));
    row->addStretch(1);
    picker->setParent(header);
    row->addWidget(picker);
    return header;
}

// A section's picker: the second choice when every row has it, the first when none has, and
// neither while the rows differ.
int sectionChoice(const std::vector<ImportItem>& items, bool (*second)(const ImportItem&)) {
    // Counts the items for which `second` holds. With 3 conflicts: 3 on Use File gives 1, none
    // gives 0, and 2 gives SegmentedPicker::none.
    const auto chosen = std::ranges::count_if(items, second);
    // Checked before the comparison with the size, so an empty list also gives the first choice.
    if (chosen == 0) {
        return 0;
    }
    return chosen == std::ssize(items) ? 1 : SegmentedPicker::none;
}

}  // namespace

// model_ is declared before rows_, so it is already moved in when rows_ is built from *model_.
ImportReviewDialog::ImportReviewDialog(AppState& state, std::shared_ptr<ImportReviewModel> model,
                                       std::function<void(const ImportOutcome&)> onApplied,
                                       QWidget* parent)
    : QDialog(parent),
      state_(state),
      model_(std::move(model)),
      rows_(state, *model_),
      onApplied_(std::move(onApplied)) {
    setObjectName(QStringLiteral("importReviewDialog"));
    setWindowTitle(text("Review Import"));
    // Window-modal: it blocks only its parent's window, not the whole application.
    setWindowModality(Qt::WindowModal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 16, 16, 16);
    headerColumn->setSpacing(4);
    auto* title = new QLabel(text("Review Import"), header);
    QFont titleFont = SettingsStyle::title(header);
    titleFont.setBold(true);
    title->setFont(titleFont);
    headerColumn->addWidget(title);
    headerColumn->addWidget(styledLabel(text("Nothing is changed until you apply."),
                                        SettingsStyle::callout(header), Level::secondary, header));
    column->addWidget(header);

    auto divider = [this] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    column->addWidget(divider());
    // The scroll area starts empty; the first rebuild() at the end of the constructor sets its
    // form.
    scroller_ = new QScrollArea(this);
    scroller_->setWidgetResizable(true);
    scroller_->setFrameShape(QFrame::NoFrame);
    // Rows below the fold show a bar that says so, not one that shows only while scrolling.
    OverlayScrollerSweep::keepSteadyScrollers(scroller_);
    column->addWidget(scroller_, 1);
    column->addWidget(divider());

    // The footer: why Apply is off, as wide as the dialog (a sentence squeezed beside the
    // buttons breaks into many lines in the longer languages), above the counters and buttons.
    auto* footer = new QWidget(this);
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(16, 12, 16, 16);
    footerColumn->setSpacing(8);
    auto* footerRow = new QHBoxLayout;
    footerRow->setSpacing(12);
    auto* countersRow = new QHBoxLayout;
    countersRow->setSpacing(8);
    // The same order (added, updated, kept, removed) is used by counters_ and by the values in
    // refreshCounters, so index i matches across all three.
    const std::array<std::string_view, 4> counterKeys = {N_("Added"), N_("Updated"), N_("Kept"),
                                                         N_("Removed")};
    const std::array<const char*, 4> counterNames = {"counter.added", "counter.updated",
                                                     "counter.kept", "counter.removed"};
    for (std::size_t i = 0; i < counterKeys.size(); ++i) {
        auto* counter = new QHBoxLayout;
        counter->setSpacing(4);
        counter->addWidget(styledLabel(text(counterKeys[i]), SettingsStyle::caption2(footer),
                                       Level::secondary, footer));
        // Left empty here; refreshCounters fills in the number on each rebuild.
        counters_[i] =
            styledLabel(QString(), SettingsStyle::caption2(footer), Level::primary, footer);
        counters_[i]->setObjectName(QString::fromLatin1(counterNames[i]));
        counter->addWidget(counters_[i]);
        countersRow->addLayout(counter);
    }
    footerRow->addLayout(countersRow);
    footerRow->addStretch(1);
    // Fixed text, shown only while Apply is off, and reused as Apply's tooltip then.
    applyReason_ = styledLabel(text("Nothing to apply: the file changes none of your rules."),
                               SettingsStyle::footnote(footer), Level::secondary, footer);
    applyReason_->setObjectName(QStringLiteral("applyReason"));
    applyReason_->setWordWrap(true);
    footerColumn->addWidget(applyReason_);
    footerColumn->addLayout(footerRow);
    cancel_ = new QPushButton(text("Cancel"), footer);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setAutoDefault(false);
    apply_ = new QPushButton(text("Apply"), footer);
    apply_->setObjectName(QStringLiteral("apply"));
    apply_->setDefault(true);  // Return; Escape rejects the dialog
    footerRow->addWidget(cancel_);
    footerRow->addWidget(apply_);
    column->addWidget(footer);
    new OverlayScrollerSweep(this);
    // On a change of screen or work area the review is refitted and then kept inside that area;
    // following starts in showEvent.
    screenFollower_ = new ScreenFit::Follower(this, [this] {
        fitSize();
        ScreenFit::keepInside(this, parentWidget());
    });

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, [this] { applyReview(); });
    // Both callbacks capture this, which is why the destructor clears them; several edits in one
    // turn lead to a single rebuild.
    model_->onPlanChange = [this] { scheduleRebuild(); };
    model_->onOverridesChange = [this] { scheduleRebuild(); };
    // Last, because rebuild() uses scroller_, apply_, applyReason_ and counters_, all of which are
    // set only above.
    rebuild();
}

ImportReviewDialog::~ImportReviewDialog() {
    // The model may outlive the dialog.
    model_->onPlanChange = nullptr;
    model_->onOverridesChange = nullptr;
}

QString ImportReviewDialog::text(std::string_view key) const {
    return state_.text(key);
}

// The key carries a %d that withCount fills with the count in the effective interface language.
QString ImportReviewDialog::countText(std::string_view key, std::int64_t count) const {
    return QString::fromStdString(
        ImportReviewText::withCount(key, count, state_.effectiveLanguage()));
}

// Coalesces edits: only the first edit in a turn arms the timer, later ones return here until
// rebuild() clears the flag.
void ImportReviewDialog::scheduleRebuild() {
    if (rebuildPending_) {
        return;
    }
    rebuildPending_ = true;
    // Later: the edit may come from a control of the form that is about to be replaced.
    QTimer::singleShot(0, this, [this] {
        if (rebuildPending_) {
            rebuild();
        }
    });
}

void ImportReviewDialog::rebuild() {
    rebuildPending_ = false;
    // Kept so the user stays at the same place in the list after the redraw; restored only once
    // the new form has its size.
    const int scrolled = scroller_->verticalScrollBar()->value();
    // Taken out rather than replaced in place, since setWidget would delete the old form at once;
    // hide and deleteLater remove it only after the current event, in case the call came from one
    // of its controls.
    QWidget* old = scroller_->takeWidget();
    scroller_->setWidget(buildForm());
    if (old != nullptr) {
        old->hide();
        old->deleteLater();
    }

    const ImportSummary summary = model_->plan().summary();
    refreshCounters(summary);
    // Kept rules alone do not count: a summary of 0 added, 0 updated, 12 kept and 0 removed leaves
    // Apply off with the reason shown.
    const bool changes = summary.added >= 1 || summary.updated >= 1 || summary.removed >= 1;
    apply_->setEnabled(changes);
    // A greyed Apply says why.
    applyReason_->setVisible(!changes);
    // The tooltip is cleared when Apply is on, so it never shows a stale reason.
    apply_->setToolTip(changes ? QString() : applyReason_->text());

    // Sized first so the form's adjustSize below and the scroll restore work with the final width.
    fitSize();
    scroller_->widget()->adjustSize();
    scroller_->verticalScrollBar()->setValue(scrolled);
}

void ImportReviewDialog::fitSize() {
    // As wide as the rows need in the interface language (never narrower than usual), so no
    // row is cut or scrolls sideways, and as tall as the rows, so none hides below the fold
    // while the screen has room; within the work area, where the rows scroll and the buttons
    // stay in view.
    const QSize room = ScreenFit::room(this, parentWidget());
    // Room for the scroller's frame and for its vertical bar is kept even while no bar shows, so a
    // bar that appears later does not cut the rows.
    const int frame = 2 * scroller_->frameWidth();
    const int bar = scroller_->verticalScrollBar()->sizeHint().width();
    QWidget* form = scroller_->widget();
    // For example, a form needing 540 with no frame and a 15-wide bar wants 555, so the usual 600
    // wins; a wider need wins over 600 and is then held to the screen's room.
    const int wanted = std::max({int(dialogWidth), form->minimumSizeHint().width() + frame + bar,
                                 layout()->minimumSize().width()});
    const int width = std::min(wanted, room.width());
    // Sums the heights of the header, dividers and footer; the column's spacing and margins are
    // zero, so this sum is their whole share.
    int chrome = 0;
    for (int i = 0; i < layout()->count(); ++i) {
        QLayoutItem* item = layout()->itemAt(i);
        if (item->widget() == scroller_ || (item->widget() && item->widget()->isHidden())) {
            continue;
        }
        // heightForWidth measures wrapping text, such as the reason line, at the width the dialog
        // will have.
        chrome +=
            item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    }
    // The form is measured at the width inside the frame so its wrapped labels give their real
    // height.
    const int rows =
        form->hasHeightForWidth() ? form->heightForWidth(width - frame) : form->sizeHint().height();
    const int height = std::min(chrome + rows + frame, room.height());
    // The minimum keeps leastFormHeight for the rows but never exceeds the chosen height: chrome
    // 200 with height 900 gives 360, while a room of 300 gives 300.
    setMinimumSize(width, std::min(chrome + leastFormHeight, height));
    // Only growing once shown: a review does not jump smaller as its rows change.
    if (!fitted_) {
        fitted_ = true;
        resize(width, height);
    } else if (width > this->width() || height > this->height()) {
        // Each side only grows: a new width or height smaller than the current one keeps the
        // current one.
        resize(std::max(width, this->width()), std::max(height, this->height()));
    }
}

void ImportReviewDialog::showEvent(QShowEvent* event) {
    // The base runs first so the window is shown before it is placed inside the work area and
    // following starts.
    QDialog::showEvent(event);
    ScreenFit::keepInside(this, parentWidget());
    screenFollower_->follow();
}

void ImportReviewDialog::refreshCounters(const ImportSummary& summary) {
    // The locale groups digits for the interface language, so 1234 reads as 1,234 in English.
    const QLocale locale(QString::fromStdString(state_.effectiveLanguageCode()));
    const std::array<std::int64_t, 4> values = {summary.added, summary.updated, summary.kept,
                                                summary.removed};
    for (std::size_t i = 0; i < values.size(); ++i) {
        counters_[i]->setText(locale.toString(static_cast<qlonglong>(values[i])));
        // A zero count is drawn in the tertiary level so the counters that change something stand
        // out.
        SettingsStyle::setTextLevel(counters_[i],
                                    values[i] >= 1 ? Level::primary : Level::tertiary);
    }
}

void ImportReviewDialog::applyReview() {
    // Nothing is applied while rebuild() has left Apply off, whoever calls this.
    if (!apply_->isEnabled()) {
        return;
    }
    // Whatever the callbacks do with theirs, the model stays until this returns.
    const std::shared_ptr<ImportReviewModel> model = model_;
    // A copy, so the outcome and the callbacks refer to the plan as it stood when Apply was
    // pressed.
    const ImportPlan plan = model->plan();
    // With no apply function on the model, the outcome is a default one, and onApplied and accept
    // still run.
    const ImportOutcome outcome = model->apply() ? model->apply()(plan) : ImportOutcome{};
    if (onApplied_) {
        onApplied_(outcome);
    }
    accept();
}

QWidget* ImportReviewDialog::buildForm() {
    // Read by reference; the controls built below change the model only later, when clicked.
    const ImportPlan& plan = model_->plan();
    const bool merge = plan.mode == ImportMode::merge;
    // Created without a parent; rebuild() hands it to the scroll area, which owns it from then on.
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("importForm"));
    auto* sections = new QVBoxLayout(form);
    sections->setContentsMargins(16, 12, 16, 16);
    sections->setSpacing(18);

    sections->addWidget(modeSection(form));

    // Only merge lets the user pick the URL order; an unset choice shows Keep Local.
    if (merge && plan.urlOrderDiffers) {
        auto* picker = new SegmentedPicker({text("Keep Local"), text("Use File")});
        picker->setObjectName(QStringLiteral("urlOrderPicker"));
        picker->setCurrent(plan.urlOrderUseFile.value_or(false) ? 1 : 0);
        // Writes the choice to the model and leaves the form as it is; any redraw comes from the
        // model's callbacks set in the constructor.
        picker->onChoose = [this](int index) { model_->setURLOrderUseFile(index == 1); };
        auto section = makeSection(QStringLiteral("section.urlOrder"), nullptr, form);
        auto* row = new QWidget(section.widget);
        auto* layout = rowLayout(row, 8);
        layout->addWidget(new QLabel(text("URL rule order"), row));
        layout->addStretch(1);
        picker->setParent(row);
        layout->addWidget(picker);
        section.rows->addWidget(row);
        addFooter(section, state_,
                  N_("The backup lists your URL rules in a different priority order. Order is "
                     "priority — the first matching rule wins."));
        sections->addWidget(section.widget);
    }

    // The name is used both in object names and as the shownRows_ key ("apps", "urls"), so each
    // section pages on its own.
    const struct {
        std::vector<ImportItem> items;
        std::string_view key;
        const char* name;
    } newSections[] = {{model_->newAppItems(), N_("New app rules (%d)"), "apps"},
                       {model_->newURLItems(), N_("New URL rules (%d)"), "urls"}};
    for (const auto& entry : newSections) {
        // A section with no new rules is left out entirely, header included.
        if (entry.items.empty()) {
            continue;
        }
        const QString name = QString::fromLatin1(entry.name);
        auto section = makeSection(QStringLiteral("section.new.") + name,
                                   newItemsHeader(entry.key, entry.items, name, form), form);
        addRows(section.rows, entry.items, name, &ImportReviewRows::newItemRow, section.widget);
        sections->addWidget(section.widget);
    }

    // Computed in both modes: merge shows them with a picker, replace lists them read-only below.
    const auto conflicts = plan.conflictItems();
    if (merge && !conflicts.empty()) {
        auto* picker = new SegmentedPicker({text("Keep Local"), text("Use File")});
        picker->setObjectName(QStringLiteral("conflictsPicker"));
        // A mix of Use File and Keep Local leaves both choices unselected.
        picker->setCurrent(sectionChoice(conflicts, [](const ImportItem& item) {
            return item.resolution == ConflictResolution::useFile;
        }));
        picker->onChoose = [this](int index) {
            // Sets every conflict at once, overriding any choice made row by row.
            model_->setAllResolutions(index == 1 ? ConflictResolution::useFile
                                                 : ConflictResolution::keepLocal);
        };
        auto section = makeSection(
            QStringLiteral("section.conflicts"),
            headerWithPicker(countText("Conflicts (%d)", std::int64_t(conflicts.size())), picker,
                             form),
            form);
        addRows(section.rows, conflicts, QStringLiteral("conflicts"),
                &ImportReviewRows::conflictRow, section.widget);
        addFooter(section, state_, N_("Your rules are kept unless you choose the file's."));
        sections->addWidget(section.widget);
    }

    // What the file overwrites, read-only: Replace decides every conflict for the file. Those
    // whose source is missing here are listed with the missing sources instead.
    std::vector<ImportItem> replaced;
    // In replace, a conflict whose source is missing is left for the missing section, so no rule
    // is listed twice.
    if (!merge) {
        std::ranges::copy_if(
            conflicts, std::back_inserter(replaced),
            [&plan](const ImportItem& item) { return !plan.isMissingSource(item); });
    }
    if (!replaced.empty()) {
        auto section = makeSection(
            QStringLiteral("section.replaced"),
            styledLabel(countText("Changed by the file (%d)", std::int64_t(replaced.size())),
                        SettingsStyle::footnote(form), Level::secondary, form),
            form);
        addRows(section.rows, replaced, QStringLiteral("replaced"), &ImportReviewRows::replacedRow,
                section.widget);
        sections->addWidget(section.widget);
    }

    // What Replace removes, by name.
    if (!merge && !plan.localOnlyItems.empty()) {
        auto section =
            makeSection(QStringLiteral("section.removed"),
                        styledLabel(countText("Removed, not in the file (%d)",
                                              std::int64_t(plan.localOnlyItems.size())),
                                    SettingsStyle::footnote(form), Level::secondary, form),
                        form);
        addRows(section.rows, plan.localOnlyItems, QStringLiteral("removed"),
                &ImportReviewRows::removedRow, section.widget);
        sections->addWidget(section.widget);
    }

    // Shown in both modes, since a rule whose source is missing needs a Keep or Remove choice
    // either way.
    const auto missing = plan.missingSourceItems();
    if (!missing.empty()) {
        auto* picker = new SegmentedPicker({text("Keep"), text("Remove All")});
        picker->setObjectName(QStringLiteral("missingPicker"));
        picker->setCurrent(sectionChoice(missing, [](const ImportItem& item) {
            return item.missingDisposition == MissingSourceDisposition::remove;
        }));
        picker->onChoose = [this](int index) {
            model_->setAllMissingDispositions(index == 1 ? MissingSourceDisposition::remove
                                                         : MissingSourceDisposition::keep);
        };
        auto section = makeSection(QStringLiteral("section.missing"),
                                   headerWithPicker(countText("Input source not installed (%d)",
                                                              std::int64_t(missing.size())),
                                                    picker, form),
                                   form);
        addRows(section.rows, missing, QStringLiteral("missing"), &ImportReviewRows::missingRow,
                section.widget);
        addFooter(section, state_,
                  N_("Rules aren't lost — they resume automatically once you install the matching "
                     "input source."));
        sections->addWidget(section.widget);
    }

    // Read-only: a file's value this version did not know, though the rule ends up as it is.
    const auto asRead = plan.unchangedAsReadItems();
    if (!asRead.empty()) {
        auto section = makeSection(
            QStringLiteral("section.asRead"),
            styledLabel(
                countText("Unchanged as this version reads them (%d)", std::int64_t(asRead.size())),
                SettingsStyle::footnote(form), Level::secondary, form),
            form);
        addRows(section.rows, asRead, QStringLiteral("asRead"), &ImportReviewRows::asReadRow,
                section.widget);
        sections->addWidget(section.widget);
    }
    // Keeps the sections packed at the top when the dialog is taller than the form.
    sections->addStretch(1);
    return form;
}

void ImportReviewDialog::addRows(QVBoxLayout* rows, const std::vector<ImportItem>& items,
                                 const QString& section, ImportReviewRows::Builder row,
                                 QWidget* parent) {
    // try_emplace sets rowsPerPage only for a section seen the first time, so a count raised by
    // Show More survives rebuilds.
    const auto shown = shownRows_.try_emplace(section, rowsPerPage).first->second;
    // For 250 items: 100 shown with "Show 100 More", then 200 with "Show 50 More", then all 250
    // and no button.
    const std::size_t count = std::min(items.size(), shown);
    for (std::size_t i = 0; i < count; ++i) {
        // Calls the given ImportReviewRows builder on rows_ for each shown item.
        rows->addWidget((rows_.*row)(items[i], parent));
    }
    if (count == items.size()) {
        return;
    }
    const std::size_t next = std::min(items.size() - count, rowsPerPage);
    auto* more = new LinkButton(countText("Show %d More", std::int64_t(next)), parent);
    more->setObjectName(QStringLiteral("showMore.") + section);
    more->setFont(SettingsStyle::footnote(parent));
    more->setAutoDefault(false);
    // The section name is captured by value, since the parameter no longer exists when the link is
    // clicked.
    connect(more, &QPushButton::clicked, this, [this, section] {
        shownRows_[section] += rowsPerPage;
        scheduleRebuild();
    });
    rows->addWidget(more, 0, Qt::AlignLeft);
}

QWidget* ImportReviewDialog::modeSection(QWidget* parent) {
    const ImportPlan& plan = model_->plan();
    // Picker index 1 is Replace and 0 is Merge, both when it is set and when it is chosen.
    const bool replace = plan.mode == ImportMode::replace;
    auto* header = styledLabel(text("How to import"), SettingsStyle::footnote(parent),
                               Level::secondary, parent);
    auto section = makeSection(QStringLiteral("section.mode"), header, parent);
    auto* picker = new SegmentedPicker({text("Merge"), text("Replace")}, section.widget);
    picker->setObjectName(QStringLiteral("modePicker"));
    picker->setCurrent(replace ? 1 : 0);
    picker->onChoose = [this](int index) {
        model_->setMode(index == 1 ? ImportMode::replace : ImportMode::merge);
    };
    section.rows->addWidget(picker);
    auto* explanation = styledLabel(
        text(replace ? "Makes your rules match the file. The file wins every conflict."
                     : N_("Keeps your current rules and adds the file's. You decide each conflict "
                          "below.")),
        SettingsStyle::footnote(section.widget), Level::secondary, section.widget);
    explanation->setObjectName(QStringLiteral("modeExplanation"));
    explanation->setWordWrap(true);
    section.rows->addWidget(explanation);

    // Rules the file holds but that are not valid are only counted here and appear in no section.
    if (plan.leftOutRuleCount > 0) {
        auto* leftOut = styledLabel(
            countText("%d rules in the file aren't valid and are left out.", plan.leftOutRuleCount),
            SettingsStyle::footnote(section.widget), Level::secondary, section.widget);
        leftOut->setObjectName(QStringLiteral("leftOut"));
        leftOut->setWordWrap(true);
        section.rows->addWidget(leftOut);
    }

    // App and URL rules are counted together; the warning shows only in replace, where they would
    // be removed.
    const std::int64_t localOnly = plan.localOnlyAppRuleCount + plan.localOnlyURLRuleCount;
    if (replace && localOnly > 0) {
        auto* warning = new QWidget(section.widget);
        warning->setObjectName(QStringLiteral("replaceWarning"));
        auto* row = rowLayout(warning, 6);
        row->addWidget(symbolLabel("trash", 13, warningOrange, warning));
        auto* label = new QLabel(
            countText("Replace removes %d of your rules that aren't in the file.", localOnly),
            warning);
        label->setFont(SettingsStyle::footnote(warning));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, warningOrange);
        label->setPalette(palette);
        row->addWidget(label, 1);
        section.rows->addWidget(warning);
    }
    return section.widget;
}

QWidget* ImportReviewDialog::newItemsHeader(std::string_view key,
                                            const std::vector<ImportItem>& items,
                                            const QString& name, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = rowLayout(header, 6);
    row->addWidget(styledLabel(countText(key, std::int64_t(items.size())),
                               SettingsStyle::footnote(header), Level::secondary, header));
    row->addStretch(1);
    // The rows of this section as drawn now: the buttons change exactly these.
    std::vector<std::string> ids;
    for (const ImportItem& item : items) {
        ids.push_back(item.id);
    }
    // Builds Select All then Select None, each setting the include switch for the same ids.
    for (const bool include : {true, false}) {
        auto* button = new LinkButton(text(include ? "Select All" : N_("Select None")), header);
        button->setObjectName(
            (include ? QStringLiteral("selectAll.") : QStringLiteral("selectNone.")) + name);
        button->setFont(SettingsStyle::footnote(header));
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this,
                [this, include, ids] { model_->setIncludeForItems(include, ids); });
        row->addWidget(button);
    }
    return header;
}

}  // namespace tesvano
