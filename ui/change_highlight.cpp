/*
 * Compares an original name with its proposed form and paints the proposal with the new characters
 * coloured. The comparison trims the common beginning and end, aligns what is left by a longest
 * common subsequence and returns runs of changed and unchanged text. The painting delegate lets
 * the style draw the row without text, then draws these runs itself from left to right. Its base
 * delegate supplies the size of the longest name for each row, so both kinds of list scroll alike.
 */
#include "ui/change_highlight.hpp"

#include <QAbstractItemModel>
#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cstdint>

#include "ui/name_list_model.hpp"

namespace quorvel {

namespace {

// Beyond this many characters on both sides, the table of a longest common subsequence would
// cost too much for one row's painting.
constexpr qsizetype kMaxCompared = 512;

// Extends the last run while the flag stays the same and opens a new one when it changes, so
// neighbouring runs always differ in their flag and none is empty.
void addPiece(std::vector<std::pair<QString, bool>>& pieces, QChar c, bool changed) {
    if (pieces.empty() || pieces.back().second != changed)
        pieces.emplace_back(QString(), changed);
    pieces.back().first += c;
}

}  // namespace

std::vector<std::pair<QString, bool>> changedPieces(const QString& original,
                                                    const QString& proposed) {
    std::vector<std::pair<QString, bool>> pieces;
    // The common beginning and end are unchanged; only what lies between is compared.
    qsizetype head = 0;
    while (head < original.size() && head < proposed.size() && original[head] == proposed[head])
        ++head;
    qsizetype tail = 0;
    // The characters already counted in the head are taken off both limits, so that the two parts
    // never overlap. From "aa" to "aaa" the head takes 2, the tail stays 0, and one new "a" is
    // left.
    while (tail < original.size() - head && tail < proposed.size() - head &&
           original[original.size() - 1 - tail] == proposed[proposed.size() - 1 - tail]) {
        ++tail;
    }
    const QString a = original.mid(head, original.size() - head - tail);
    const QString b = proposed.mid(head, proposed.size() - head - tail);

    for (qsizetype i = 0; i < head; ++i)
        addPiece(pieces, proposed[i], false);
    // One middle part over the limit is enough to mark the whole middle as new. If nothing of the
    // original is left, everything in b is new and no table is needed. An empty b passes through
    // either branch without adding anything.
    if (a.size() > kMaxCompared || b.size() > kMaxCompared || a.isEmpty()) {
        for (const QChar c : b)
            addPiece(pieces, c, true);
    } else {
        // Lengths of the longest common subsequences of the suffixes a[i..] and b[j..].
        const qsizetype n = a.size();
        const qsizetype m = b.size();
        // The extra row and column stand for empty suffixes and stay 0, which gives the loops
        // their starting values. Lengths reach 512 at most, so 16 bits hold them and the table
        // stays within 513 by 513 cells.
        std::vector<std::uint16_t> table(static_cast<std::size_t>((n + 1) * (m + 1)), 0);
        auto at = [&](qsizetype i, qsizetype j) -> std::uint16_t& {
            return table[static_cast<std::size_t>(i * (m + 1) + j)];
        };
        // Each cell needs its neighbours below and to the right, so the table is filled from the
        // end backwards.
        for (qsizetype i = n - 1; i >= 0; --i) {
            for (qsizetype j = m - 1; j >= 0; --j) {
                at(i, j) = a[i] == b[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                        : std::max(at(i + 1, j), at(i, j + 1));
            }
        }
        qsizetype i = 0;
        qsizetype j = 0;
        // From "a_b_c" to "a b c" the middles are "_b_" and " b ". The walk skips the first
        // underscore, marks the blank as new, keeps the b, skips the second underscore and marks
        // the second blank. Once b is used up, the rest of the original is only dropped
        // characters, which are not shown.
        while (j < m) {
            if (i < n && a[i] == b[j]) {
                addPiece(pieces, b[j], false);
                ++i;
                ++j;
            } else if (i < n && at(i + 1, j) >= at(i, j + 1)) {
                ++i;  // a character of the original that the proposal drops
            } else {
                addPiece(pieces, b[j], true);
                ++j;
            }
        }
    }
    for (qsizetype k = proposed.size() - tail; k < proposed.size(); ++k)
        addPiece(pieces, proposed[k], false);
    return pieces;
}

QSize LongestNameDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    // An empty list has no longest row to ask for, and another kind of model cannot name one, so
    // both fall back to the row's own size.
    const auto* model = qobject_cast<const NameListModel*>(index.model());
    if (model == nullptr || model->count() == 0)
        return QStyledItemDelegate::sizeHint(option, index);
    return QStyledItemDelegate::sizeHint(option, model->index(model->longestRow()));
}

ChangeHighlightDelegate::ChangeHighlightDelegate(QAbstractItemModel* originals, QObject* parent)
    : LongestNameDelegate(parent), originals_(originals) {}

void ChangeHighlightDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    // The option is copied because its text is cleared below for the style's drawing.
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();

    const QString proposed = opt.text;
    QString original;
    // Without a matching original row the original stays empty, and the proposal is then drawn as
    // unchanged.
    if (originals_ != nullptr && index.row() < originals_->rowCount())
        original = originals_->index(index.row(), 0).data(Qt::DisplayRole).toString();

    // Everything but the text as the list draws it: background, check box, marker, focus.
    QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    // The text area must be measured before this, since the style works it out from the text in
    // the option.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (proposed.isEmpty())
        return;

    // The same inset that Qt's common style gives item text, so the name sits where the list
    // itself would draw it.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    textRect.adjust(margin, 0, -margin, 0);
    const bool selected = (opt.state & QStyle::State_Selected) != 0;
    const QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) == 0 ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) != 0
                                           ? QPalette::Normal
                                           : QPalette::Inactive;
    const QColor plain =
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor changed = selected ? changedSelectedColor() : changedColor();
    // A row left as it is shows no change at all.
    const bool unchanged = original.isEmpty() || original == proposed;

    // The clip, font and pen set below must not leak into what is painted next, so the early end
    // of the loop is a break and still reaches the restore.
    painter->save();
    painter->setClipRect(textRect);
    painter->setFont(opt.font);
    const QFontMetrics metrics(opt.font);
    int x = textRect.left();
    const auto pieces = unchanged ? std::vector<std::pair<QString, bool>>{{proposed, false}}
                                  : changedPieces(original, proposed);
    for (const auto& [piece, isChanged] : pieces) {
        const int advance = metrics.horizontalAdvance(piece);
        // A light ground under the changed characters, so that a blank put in shows too.
        if (isChanged && !selected)
            painter->fillRect(QRect(x, textRect.top() + 1, advance, textRect.height() - 2),
                              changedGroundColor());
        painter->setPen(isChanged ? changed : plain);
        // right() is the last pixel inside the rectangle, hence the 1: with a width of 100 from 0
        // and x at 40, 60 pixels remain.
        const QRect room(x, textRect.top(), textRect.right() - x + 1, textRect.height());
        painter->drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, piece);
        x += advance;
        if (x > textRect.right())
            break;
    }
    painter->restore();
}

}  // namespace quorvel
