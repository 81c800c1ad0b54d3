/*
 * Turns message boxes into lines of text and finds an answer for each question. A box with OK
 * alone is printed and sets the error mark that errorShown() reports. A question goes to the
 * terminal under kAsk, and to the fixed policy otherwise or when no terminal could be opened. The
 * terminal is opened at the first question that needs it, kept for later ones and closed by the
 * destructor.
 */
#include "cli/console_services.hpp"

#include <unistd.h>

#include <cctype>
#include <string>

#include "cli/text_io.hpp"

namespace quorvel::cli {

namespace {

const char* answerWord(int a) {
    switch (a) {
        case Answer::kOk:
            return "OK";
        case Answer::kCancel:
            return "Cancel";
        case Answer::kYes:
            return "Yes";
        case Answer::kNo:
            return "No";
    }
    return "?";
}

// A message as one line: the names it holds can hold control characters, and every one of them
// (the line breaks between a message's parts included) is written as an escape, so no name can
// forge a line or reach the terminal as a control sequence.
std::string escapedText(const Text& text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

std::string lowerAscii(std::string s) {
    // std::tolower takes an int that must fit unsigned char or be EOF, so a byte above 127 must
    // not arrive as a negative char.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

ConsoleServices::ConsoleServices(AnswerPolicy policy) : policy_(policy) {}

ConsoleServices::~ConsoleServices() {
    if (tty_ != nullptr)
        std::fclose(tty_);
}

Answer ConsoleServices::policyAnswer(Buttons buttons) const {
    // kAsk matches neither test, so a question that found no terminal ends as No or Cancel.
    const bool yes = policy_ == AnswerPolicy::kYes ||
                     (policy_ == AnswerPolicy::kConfirmOnly && buttons == Buttons::kOkCancel);
    if (buttons == Buttons::kYesNo)
        return yes ? Answer::kYes : Answer::kNo;
    return yes ? Answer::kOk : Answer::kCancel;
}

Answer ConsoleServices::messageBox(const Text& prompt, Buttons buttons, const Text& title) {
    if (beforeMessage)
        beforeMessage();
    if (buttons == Buttons::kOk) {
        errorShown_ = true;
        printLine(escapedText(prompt));
        return Answer::kOk;
    }
    if (policy_ == AnswerPolicy::kAsk) {
        // The open is tried once: after a failure tty_ stays null and later questions go straight
        // to the policy.
        if (!ttyTried_) {
            ttyTried_ = true;
            // One of the two streams on a terminal is enough, so input from a pipe does not
            // prevent asking.
            if (isatty(STDIN_FILENO) || isatty(STDERR_FILENO))
                tty_ = std::fopen("/dev/tty", "r+");
        }
        if (tty_ != nullptr)
            return ask(prompt, buttons, title);
    }
    const Answer a = policyAnswer(buttons);
    if (!quietQuestions)
        printLine(escapedText(prompt) + " -> " + answerWord(a));
    return a;
}

Answer ConsoleServices::ask(const Text& prompt, Buttons buttons, const Text& title) {
    const bool yesNo = buttons == Buttons::kYesNo;
    std::fprintf(tty_, "%s: %s\n",
                 escapedText(title.empty() ? Text(kApplicationTitle) : title).c_str(),
                 escapedText(prompt).c_str());
    for (;;) {
        std::fputs(yesNo ? "[y]es / [n]o? " : "[o]k / [c]ancel? ", tty_);
        std::fflush(tty_);
        char line[256];
        if (std::fgets(line, sizeof line, tty_) == nullptr)
            break;  // end of input: the safe answer
        std::string reply = lowerAscii(line);
        // fgets keeps the line feed: "YES \n" is lowered, then trimmed to "yes". An empty line
        // matches nothing and is asked again.
        while (!reply.empty() && std::isspace(static_cast<unsigned char>(reply.back()))) {
            reply.pop_back();
        }
        if (yesNo) {
            if (reply == "y" || reply == "yes")
                return Answer::kYes;
            if (reply == "n" || reply == "no")
                return Answer::kNo;
        } else {
            if (reply == "o" || reply == "ok" || reply == "y" || reply == "yes")
                return Answer::kOk;
            if (reply == "c" || reply == "cancel" || reply == "n" || reply == "no") {
                return Answer::kCancel;
            }
        }
    }
    const Answer a = yesNo ? Answer::kNo : Answer::kCancel;
    std::fprintf(tty_, "-> %s\n", answerWord(a));
    return a;
}

}  // namespace quorvel::cli
