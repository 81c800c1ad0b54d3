// The user services of the command line: message boxes become lines on standard error, and
// questions are answered by a fixed policy or asked on the terminal.
#pragma once

#include <cstdio>
#include <functional>

#include "platform/archive_tester.hpp"
#include "platform/user_services.hpp"

namespace quorvel::cli {

// How a question (OK/Cancel or Yes/No) is answered.
enum class AnswerPolicy {
    kYes,          // OK or Yes to every question
    kNo,           // Cancel or No to every question
    kAsk,          // asked on the terminal; Cancel or No when there is none
    kConfirmOnly,  // OK to a confirmation (OK/Cancel), No to a Yes/No question
};

class ConsoleServices : public UserServices {
  public:
    explicit ConsoleServices(AnswerPolicy policy);
    ~ConsoleServices() override;
    ConsoleServices(const ConsoleServices&) = delete;
    ConsoleServices& operator=(const ConsoleServices&) = delete;

    // An OK box is written to standard error and counts as an error shown; a question is
    // answered by the policy (its prompt and the answer are written to standard error unless
    // it was asked on the terminal).
    Answer messageBox(const Text& prompt, Buttons buttons, const Text& title) override;
    void processPendingEvents() override {}
    void showProgress(long long, int) override {}
    void showArchiveStatus(const Text&) override {}
    void closeArchiveStatus() override {}

    // Called before anything is written to standard error or the terminal, so that output
    // gathered for standard output goes out first and the two streams keep their order.
    std::function<void()> beforeMessage;

    // Answer questions without writing their prompt and answer to standard error.
    bool quietQuestions = false;

    // Whether any message with the OK button alone was shown.
    bool errorShown() const { return errorShown_; }
    // Counts an error the caller told itself.
    void noteError() { errorShown_ = true; }

  private:
    Answer ask(const Text& prompt, Buttons buttons, const Text& title);
    Answer policyAnswer(Buttons buttons) const;

    AnswerPolicy policy_;
    bool errorShown_ = false;
    std::FILE* tty_ = nullptr;
    bool ttyTried_ = false;
};

}  // namespace quorvel::cli
