// Services for the engine alone in the benchmarks: no window, no events, every box answered OK.
#pragma once

#include "platform/user_services.hpp"

namespace quorvel::bench {

class QuietServices : public UserServices {
  public:
    Answer messageBox(const Text&, Buttons, const Text&) override { return Answer::kOk; }
    void processPendingEvents() override {}
    void showProgress(long long, int) override {}
    void showArchiveStatus(const Text&) override {}
    void closeArchiveStatus() override {}
};

}  // namespace quorvel::bench
