/*
 * Builds a modal message box from a prompt, a button set and a title, and fixes its size to suit
 * the text. The kind is worked out first, because it picks the icon; the constructor then makes
 * the icon, the text view and the buttons, and calls fitText last, since that reads the icon's
 * size hint and the text's layout. A click stores its answer and then closes the box, so the
 * caller reads the result after the box is gone.
 */
#include "ui/message_dialog.hpp"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>

namespace quorvel {

namespace {

// The widest the text may be, and the share of the screen the box may take.
constexpr int kMaxTextWidth = 520;
constexpr int kMinTextWidth = 240;
constexpr double kScreenShare = 0.8;

QStyle::StandardPixmap iconOf(MessageKind kind) {
    switch (kind) {
        case MessageKind::kQuestion:
            return QStyle::SP_MessageBoxQuestion;
        case MessageKind::kInformation:
            return QStyle::SP_MessageBoxInformation;
        case MessageKind::kWarning:
            return QStyle::SP_MessageBoxWarning;
        case MessageKind::kError:
            return QStyle::SP_MessageBoxCritical;
    }
    // Reached only by a value outside the four enumerators, which an enum variable may hold.
    return QStyle::SP_MessageBoxWarning;
}

}  // namespace

// The order of the tests decides. Buttons come first, so a Yes/No box whose prompt starts with
// "Error" is still a question; the prompt comes before the title, so an error shown under "About
// ..." stays an error. The matches are case-sensitive, and a title of just "About", without the
// blank, gives a warning.
MessageKind messageKindOf(const QString& prompt, Buttons buttons, const QString& title) {
    if (buttons != Buttons::kOk)
        return MessageKind::kQuestion;
    if (prompt.startsWith(QStringLiteral("Error")))
        return MessageKind::kError;
    if (title.startsWith(QStringLiteral("About ")))
        return MessageKind::kInformation;
    return MessageKind::kWarning;
}

MessageDialog::MessageDialog(QWidget* parent, const QString& prompt, Buttons buttons,
                             const QString& title)
    : QDialog(parent), kind_(messageKindOf(prompt, buttons, title)) {
    setObjectName(QStringLiteral("MessageBox"));
    setWindowTitle(title);
    setModal(true);

    iconLabel_ = new QLabel(this);
    iconLabel_->setObjectName(QStringLiteral("Icon"));
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    iconLabel_->setPixmap(style()->standardIcon(iconOf(kind_), nullptr, this).pixmap(iconSize));
    iconLabel_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    textView_ = new QTextEdit(this);
    textView_->setObjectName(QStringLiteral("Prompt"));
    // Set as plain text, so "<" or "&" in a file name shows as typed and is not read as markup.
    textView_->setPlainText(prompt);
    textView_->setReadOnly(true);
    textView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Focus by click only keeps the text out of the Tab order, which then runs through the
    // buttons.
    textView_->setFocusPolicy(Qt::ClickFocus);
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    textView_->setLineWrapMode(QTextEdit::WidgetWidth);
    textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView_->viewport()->setAutoFillBackground(false);
    textView_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));

    auto* box = new QDialogButtonBox(this);
    QPushButton* defaultButton = nullptr;
    // The outer lambda may capture by reference because it runs only inside this constructor; the
    // click handler runs later and so takes its answer by value.
    auto add = [&](QDialogButtonBox::StandardButton which, Answer a) {
        QPushButton* b = box->addButton(which);
        buttons_[a] = b;
        connect(b, &QPushButton::clicked, this, [this, a] {
            // Stored before done(), which ends the dialog and notifies listeners that may read
            // answer() at once.
            answer_ = a;
            done(a);
        });
        return b;
    };
    // Each case presets answer_, which stands when the box is closed without a click, and names
    // the default button. A new button set needs a case that does both, since defaultButton is
    // used right after the switch.
    switch (buttons) {
        case Buttons::kOk:
            answer_ = Answer::kOk;
            defaultButton = add(QDialogButtonBox::Ok, Answer::kOk);
            break;
        case Buttons::kOkCancel:
            answer_ = Answer::kCancel;
            defaultButton = add(QDialogButtonBox::Ok, Answer::kOk);
            add(QDialogButtonBox::Cancel, Answer::kCancel);
            break;
        case Buttons::kYesNo:
            answer_ = Answer::kNo;
            defaultButton = add(QDialogButtonBox::Yes, Answer::kYes);
            add(QDialogButtonBox::No, Answer::kNo);
            break;
    }
    defaultButton->setDefault(true);
    defaultButton->setFocus();

    auto* row = new QHBoxLayout;
    row->addWidget(iconLabel_, 0, Qt::AlignTop);
    row->addWidget(textView_, 1);
    auto* column = new QVBoxLayout(this);
    column->addLayout(row);
    column->addWidget(box);
    // The box follows its size hint and cannot be resized by hand, so the size fitText gives the
    // text view settles the size of the whole box.
    column->setSizeConstraint(QLayout::SetFixedSize);
    fitText();
}

QString MessageDialog::text() const {
    return textView_->toPlainText();
}

QAbstractButton* MessageDialog::button(Answer answer) const {
    // find() rather than operator[], which would add a null entry for an answer the box does not
    // offer.
    const auto it = buttons_.find(answer);
    return it == buttons_.end() ? nullptr : it->second;
}

void MessageDialog::fitText() {
    // As wide as the longest line, up to a limit that leaves the box on the screen; lines
    // longer than that wrap, a path without blanks at any character. As high as the wrapped
    // text, up to a share of the screen, beyond which the text scrolls.
    QRect room(0, 0, 1024, 768);
    // The parent's screen is preferred, since the box should fit where its window is; without any
    // screen the 1024 x 768 default stands.
    if (const QScreen* s = parentWidget() ? parentWidget()->screen() : screen())
        room = s->availableGeometry();
    const int iconRoom = iconLabel_->sizeHint().width() + 48;
    // With 1024 pixels of screen and an iconRoom of 96, 819 - 96 = 723 is cut to 520. With 400
    // pixels, 320 - 96 = 224 is kept; the floor is 120.
    const int widest =
        std::max(kMinTextWidth / 2,
                 std::min(kMaxTextWidth, static_cast<int>(room.width() * kScreenShare) - iconRoom));
    QTextDocument* doc = textView_->document();
    // A width of -1 turns wrapping off, so idealWidth() below reports the longest unwrapped line.
    doc->setTextWidth(-1);
    const int margin = static_cast<int>(std::ceil(2 * doc->documentMargin()));
    const int natural = static_cast<int>(std::ceil(doc->idealWidth())) + margin + 2;
    // The lower bound is itself capped at widest, because std::clamp needs low <= high: with
    // widest at 224, a bound of 240 would break that.
    const int width = std::clamp(natural, std::min(kMinTextWidth, widest), widest);
    doc->setTextWidth(width);
    // The height is measured on a copy: the view's own document is laid out again for the
    // view's present width (not yet the one set below) and reports that height.
    const std::unique_ptr<QTextDocument> measured(doc->clone());
    measured->setTextWidth(width);
    // On a screen 768 high this is 614 - 120 = 494; on very low screens the floor of 60 keeps some
    // lines visible.
    const int tallest = std::max(60, static_cast<int>(room.height() * kScreenShare) - 120);
    const int height = std::min(static_cast<int>(std::ceil(measured->size().height())), tallest);
    textView_->setFixedSize(width, height + 2);
    if (height >= tallest)
        textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    else
        textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

}  // namespace quorvel
