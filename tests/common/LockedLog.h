// A log that records its lines from any thread, for tests of threaded code.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/ovLog.h"
#include "foundation/ovString.h"
#include "foundation/udLog.h"

namespace testing_log {

class TLockedLogLines : public TLog {
 public:
  void Output(StringView line) override {
    std::lock_guard guard(m_);
    lines_.push_back(ToUTF8(line));
  }
  std::vector<std::string> Lines() {
    std::lock_guard guard(m_);
    return lines_;
  }
  bool Has(const std::string& text) {
    for (const std::string& l : Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// Makes a recording log current while it lives.
struct TCapturedLog {
  TRef<TLockedLogLines> Log = MakeRef<TLockedLogLines>();
  TCapturedLog() { SetCurrentLog(Log); }
  ~TCapturedLog() { CreateDefaultLog(); }
};

}  // namespace testing_log
