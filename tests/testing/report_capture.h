// A report sink for tests: while it lives, what the code under test reports
// is kept here instead of reaching standard output.
#ifndef VANDREL_TESTS_TESTING_REPORT_CAPTURE_H_
#define VANDREL_TESTS_TESTING_REPORT_CAPTURE_H_

#include <string>
#include <vector>

#include "support/report.h"

namespace testing_support {

class CapturedReports : public ReportSink {
 public:
  CapturedReports() : previous_(SetReportSink(this)) {}
  ~CapturedReports() override { SetReportSink(previous_); }
  CapturedReports(const CapturedReports&) = delete;
  CapturedReports& operator=(const CapturedReports&) = delete;

  void Take(Message message, const char* text, size_t length) override {
    messages_.push_back(message);
    text_.append(text, length);
  }
  void Flush() override { ++flushes_; }

  // Everything reported so far, as standard output would have shown it.
  const std::string& text() const { return text_; }
  // The messages reported so far, in order.
  const std::vector<Message>& messages() const { return messages_; }
  int flushes() const { return flushes_; }
  // Returns text() and forgets everything reported so far.
  std::string TakeText() {
    std::string taken;
    taken.swap(text_);
    messages_.clear();
    return taken;
  }

 private:
  ReportSink* previous_;
  std::string text_;
  std::vector<Message> messages_;
  int flushes_ = 0;
};

}  // namespace testing_support

#endif  // VANDREL_TESTS_TESTING_REPORT_CAPTURE_H_
