#pragma once

#include <QDialog>
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "Tesvano/Settings/Backup/ImportReviewRows.h"
#include "TesvanoKit/Backup/ImportReviewModel.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tesvano {

class AppState;
namespace ScreenFit {
class Follower;
}

// The dialog in which the user reviews an import before anything changes: merge or replace,
// each new rule with a switch, each conflict with Keep Local / Use File, each rule whose input
// source is not installed here with Keep / Remove, the URL order when it differs, and what the
// import would add, update, keep and remove. All state lives in the model; every edit redraws
// the form (once, on the next turn of the event loop). Cancel changes nothing; Apply hands the
// plan to the model's apply, reports the outcome to `onApplied` and closes.
class ImportReviewDialog final : public QDialog {
public:
    static constexpr int dialogWidth = 600;
    // The rows keep at least this much room on a short screen.
    static constexpr int leastFormHeight = 160;
    // Rows a section shows at first and adds at each "Show More": the form's cost follows
    // what is shown, not the size of the backup.
    static constexpr std::size_t rowsPerPage = 100;

    ImportReviewDialog(AppState& state, std::shared_ptr<ImportReviewModel> model,
                       std::function<void(const ImportOutcome&)> onApplied,
                       QWidget* parent = nullptr);
    ~ImportReviewDialog() override;

    ImportReviewModel& model() const { return *model_; }
    // Redraws the form from the model now.
    void rebuild();
    QPushButton* applyButton() const { return apply_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    // As wide and tall as the rows need, within the work area; growing only once fitted.
    void fitSize();
    void applyReview();
    void refreshCounters(const ImportSummary& summary);

    QString text(std::string_view key) const;
    QString countText(std::string_view key, std::int64_t count) const;

    QWidget* buildForm();
    QWidget* modeSection(QWidget* parent);
    QWidget* newItemsHeader(std::string_view key, const std::vector<ImportItem>& items,
                            const QString& name, QWidget* parent);
    // The first rows of a section as far as shown, then a button that shows more.
    void addRows(QVBoxLayout* rows, const std::vector<ImportItem>& items, const QString& section,
                 ImportReviewRows::Builder row, QWidget* parent);

    AppState& state_;
    std::shared_ptr<ImportReviewModel> model_;
    ImportReviewRows rows_;
    std::function<void(const ImportOutcome&)> onApplied_;
    QScrollArea* scroller_;
    std::array<QLabel*, 4> counters_{};
    QPushButton* cancel_;
    QPushButton* apply_;
    QLabel* applyReason_;
    // Fits the review again when its screen or the work area changes.
    ScreenFit::Follower* screenFollower_;
    bool rebuildPending_ = false;
    bool fitted_ = false;
    std::map<QString, std::size_t> shownRows_;
};

}  // namespace tesvano
