// User services and archive tester for tests: message boxes answered from a script and
// recorded, progress and status-window calls logged in order.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/archive_tester.hpp"
#include "platform/user_services.hpp"

namespace quorvel::testkit {

class ScriptedUserServices : public UserServices {
  public:
    struct Prompt {
        std::string prompt;  // UTF-8
        Buttons buttons;
        std::string title;
    };

    // Answers given to the next message boxes, in order; once used up, OK for an OK box, and
    // `fallbackAnswer` (Cancel or No unless set) for a question.
    std::deque<int> answers;
    int fallbackAnswer = 0;

    std::vector<Prompt> prompts;
    std::vector<std::pair<long long, int>> progress;  // (value, index)
    std::vector<std::string> events;                  // "box ...", "progress v i", "events",
                                                      // "status show path", "status close"
    int pendingEventCalls = 0;

    Answer messageBox(const Text& prompt, Buttons buttons, const Text& title) override {
        prompts.push_back({encodeUtf8(prompt), buttons, encodeUtf8(title)});
        events.push_back("box " + encodeUtf8(prompt));
        if (!answers.empty()) {
            const int a = answers.front();
            answers.pop_front();
            return static_cast<Answer>(a);
        }
        switch (buttons) {
            case Buttons::kOk:
                return Answer::kOk;
            case Buttons::kOkCancel:
                return fallbackAnswer ? static_cast<Answer>(fallbackAnswer) : Answer::kCancel;
            case Buttons::kYesNo:
                return fallbackAnswer ? static_cast<Answer>(fallbackAnswer) : Answer::kNo;
        }
        return Answer::kOk;
    }
    void processPendingEvents() override {
        ++pendingEventCalls;
        events.push_back("events");
    }
    void showProgress(long long value, int index) override {
        progress.emplace_back(value, index);
        events.push_back("progress " + std::to_string(value) + " " + std::to_string(index));
    }
    void showArchiveStatus(const Text& archivePath) override {
        events.push_back("status show " + encodeUtf8(archivePath));
    }
    void closeArchiveStatus() override { events.push_back("status close"); }

    // Answers "stop" from the `stopAtPoll`-th question on (counting from 1; 0: never).
    int stopAtPoll = 0;
    int stopPolls = 0;
    bool stopRequested() override {
        ++stopPolls;
        return stopAtPoll > 0 && stopPolls >= stopAtPoll;
    }
};

// Archive tester answering from a table of path -> code; unknown paths are good archives.
class ScriptedArchiveTester : public ArchiveTester {
  public:
    std::map<std::string, int> codes;  // UTF-8 path -> code
    std::vector<std::string> tested;

    int test(const Text& path) override {
        tested.push_back(encodeUtf8(path));
        const auto it = codes.find(encodeUtf8(path));
        return it == codes.end() ? 0 : it->second;
    }
    Text describe(int code) override { return U"problem " + decodeUtf8(std::to_string(code)); }
};

}  // namespace quorvel::testkit
