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

// The contrast ratio of two colours as the WCAG defines it: from 1 (equal) to 21 (black and
// white).
double contrastRatio(const QColor& a, const QColor& b);

// Sizes every row of a name list like its longest name, so the list scrolls sideways as soon
// as one name is wider than the list (the list asks the size of one row only). Every row is as
// high as a row with a check box, in either list, so the two lists' rows stay side by side.
class LongestNameDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Draws the rows of a name list as the list does (same font, check box, marker and row
// height), with the characters a proposal changes marked against the same row of the other
// list: in the proposed names the characters it puts in (underlined), in the original names
// the characters it takes out (struck through), each in a colour of its own that keeps a
// contrast of at least 4.5:1 with the row's ground in any palette.
class ChangeHighlightDelegate : public LongestNameDelegate {
    Q_OBJECT
  public:
    enum class Side {
        kProposed,  // this list holds the proposals; `other` the original names
        kOriginal,  // this list holds the original names; `other` the proposals
    };
    ChangeHighlightDelegate(QAbstractItemModel* other, Side side, QObject* parent = nullptr);
    // The proposed names against `originals`.
    explicit ChangeHighlightDelegate(QAbstractItemModel* originals, QObject* parent = nullptr)
        : ChangeHighlightDelegate(originals, Side::kProposed, parent) {}

    Side side() const { return side_; }

    // The least contrast the marks keep with their ground.
    static constexpr double kMinContrast = 4.5;
    // The colour of the marked characters of `side` on `ground` (the list's base colour, or
    // its highlight on a selected row): of a hue of its own for each side, as light or dark
    // as needed for kMinContrast.
    static QColor markColor(Side side, const QColor& ground);
    // The colour of changed characters on an ordinary row of the application's palette.
    static QColor changedColor();

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    QPointer<QAbstractItemModel> other_;
    Side side_;
};

}  // namespace quorvel
