// The characters a proposal changes, drawn in another colour over the proposed-names list.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <utility>
#include <vector>

class QAbstractItemModel;

namespace quorvel {

// The pieces of `proposed` in order, each with whether it is new against `original`: the
// characters outside a longest common subsequence of the two. Names longer than a few
// hundred characters are compared by their common beginning and end alone.
std::vector<std::pair<QString, bool>> changedPieces(const QString& original,
                                                    const QString& proposed);

// Sizes every row of a name list like its longest name, so the list scrolls sideways as soon
// as one name is wider than the list (the list asks the size of one row only).
class LongestNameDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Draws the rows of the proposed names as the list does (same font, check box, marker and
// row height), with the changed characters in another colour. The original of a row is the
// same row of `originals`.
class ChangeHighlightDelegate : public LongestNameDelegate {
    Q_OBJECT
  public:
    ChangeHighlightDelegate(QAbstractItemModel* originals, QObject* parent = nullptr);

    // The colour of changed characters, on an ordinary row and on a selected one.
    static QColor changedColor() { return QColor(0xC8, 0x28, 0x00); }
    static QColor changedSelectedColor() { return QColor(0xFF, 0xD8, 0x60); }
    // The ground under changed characters on an ordinary row.
    static QColor changedGroundColor() { return QColor(0xFF, 0xE4, 0xC8); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    QPointer<QAbstractItemModel> originals_;
};

}  // namespace quorvel
