// The window's message box. The prompt sits in a read-only text that wraps a long path at any
// character when it has no room for it whole, so every part of it stays on the screen and the
// whole text can be selected and copied; questions, warnings and errors carry the desktop's
// standard icon, and the About box the information icon; the buttons are those of the box's kind.
#pragma once

#include <QDialog>
#include <map>

#include "platform/user_services.hpp"

class QAbstractButton;
class QLabel;
class QTextEdit;

namespace quorvel {

enum class MessageKind { kQuestion, kInformation, kWarning, kError };

// A box that asks (OK/Cancel, Yes/No) is a question; an OK box whose prompt starts with
// "Error" reports an error; an OK box titled "About ..." informs; any other OK box is a
// warning.
MessageKind messageKindOf(const QString& prompt, Buttons buttons, const QString& title = {});

class MessageDialog : public QDialog {
    Q_OBJECT
  public:
    MessageDialog(QWidget* parent, const QString& prompt, Buttons buttons, const QString& title);

    QString text() const;
    MessageKind kind() const { return kind_; }
    // The button that gives `answer`; null when the box has none.
    QAbstractButton* button(Answer answer) const;
    QTextEdit* textView() const { return textView_; }
    QLabel* iconLabel() const { return iconLabel_; }

    // The button pressed; the safe answer of the box's kind (OK, Cancel, No) when it was closed
    // with Esc or its close box.
    Answer answer() const { return answer_; }

  private:
    void fitText();

    MessageKind kind_;
    Answer answer_;
    QLabel* iconLabel_;
    QTextEdit* textView_;
    std::map<Answer, QAbstractButton*> buttons_;
};

}  // namespace quorvel
