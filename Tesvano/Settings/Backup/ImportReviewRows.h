#pragma once

#include <QColor>
#include <QString>
#include <string>
#include <string_view>

#include "Tesvano/Settings/SettingsStyle.h"
#include "TesvanoKit/Backup/ImportReviewModel.h"

class QFont;
class QHBoxLayout;
class QLabel;
class QWidget;

namespace tesvano {

class AppState;

// The pieces the review's form and its rows are drawn with.
namespace ImportReviewParts {

// Warnings read in orange on light and dark panels alike.
inline const QColor warningOrange(0xE0, 0x7A, 0x10);

QLabel* symbolLabel(std::string_view name, int size, const QColor& color, QWidget* parent);
QLabel* styledLabel(const QString& text, const QFont& font, SettingsStyle::Level level,
                    QWidget* parent);
QHBoxLayout* rowLayout(QWidget* row, int spacing, int verticalPadding = 0);

}  // namespace ImportReviewParts

// The rows of the import review, one builder per kind: a new rule with its switch, a conflict
// with Keep Local / Use File, a rule the file changes or Replace removes, a rule whose input
// source is not installed with Keep / Remove, and a rule left as this version reads it. Each
// row reads the model and writes the user's choices to it; the dialog redraws on its change.
class ImportReviewRows {
public:
    using Builder = QWidget* (ImportReviewRows::*)(const ImportItem&, QWidget*) const;

    ImportReviewRows(AppState& state, ImportReviewModel& model) : state_(state), model_(model) {}

    QWidget* newItemRow(const ImportItem& item, QWidget* parent) const;
    QWidget* conflictRow(const ImportItem& item, QWidget* parent) const;
    QWidget* replacedRow(const ImportItem& item, QWidget* parent) const;
    QWidget* removedRow(const ImportItem& item, QWidget* parent) const;
    QWidget* missingRow(const ImportItem& item, QWidget* parent) const;
    QWidget* asReadRow(const ImportItem& item, QWidget* parent) const;

private:
    QString text(std::string_view key) const;
    QString ruleText(const ImportItem& item, bool fileSide) const;
    QWidget* subjectLabel(const ImportItem& item, QWidget* parent) const;
    QWidget* subjectWithAssumptions(const ImportItem& item, QWidget* parent) const;

    AppState& state_;
    ImportReviewModel& model_;
};

}  // namespace tesvano
